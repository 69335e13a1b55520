// The redirect policy: which answers are followed, and what the followed request carries.
#pragma once

#include <string>
#include <string_view>

#include "http/header.h"
#include "url/url.h"

namespace jr::httpc {

// 301, 302 and 303 with a non-empty Location are followed; 307 and 308 never are, since the
// body cannot be sent a second time.
bool follows(int status, const http::HeaderMap& answer_header);

// The method of a followed request: GET, but GET and HEAD keep theirs.
std::string redirect_method(std::string_view method);

// The header map of a followed request: the first request's fields, with Authorization,
// Www-Authenticate, Cookie and Cookie2 only when next's host is prev's or a subdomain of it,
// and a Referer: the caller's own when it sent one, otherwise prev without user information
// and fragment (none from https to http).
http::HeaderMap redirect_header(const http::HeaderMap& first, const url::Url& prev,
                                const url::Url& next);

}  // namespace jr::httpc
