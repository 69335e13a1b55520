// The wire form of an outbound HTTP/1.1 request: the request line, the headers the client
// writes itself, the copied caller headers, and the chunked body.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "http/header.h"
#include "httpc/httpc.h"
#include "url/url.h"

namespace jr::httpc {

// The product token sent as User-Agent when the caller sent none.
inline constexpr std::string_view kDefaultUserAgent = "jsonrelay/0.1";

// The op word of error texts: the method with every character after the first lower-cased
// ("POST" -> "Post", "M-SEARCH" -> "M-search").
std::string op_word(std::string_view method);

// The host name in ASCII form (punycode for an international name), without port, brackets
// or IPv6 zone; an error text when the name cannot be converted.
Result<std::string> ascii_hostname(const url::Url& u);
// The Host header value: the host with its port (an empty port dropped, an IPv6 zone dropped,
// the name in ASCII form).
Result<std::string> host_header(const url::Url& u);

// True when a request of this method carries body bytes on the wire: always, except that the
// methods that usually have no body (GET, HEAD, DELETE, OPTIONS, PROPFIND, SEARCH) and
// CONNECT carry none when the text is empty.
bool sends_body(std::string_view method, std::string_view body);
// True when the client adds "Accept-Encoding: gzip" and so decompresses the answer itself.
bool asks_gzip(std::string_view method, const http::HeaderMap& header);
// The "Basic ..." credentials of the URL's user information, or "" when it has none.
std::string basic_credentials(const url::Url& u);
// Header values go out without line breaks: newlines become spaces, surrounding blanks go.
std::string clean_value(std::string_view v);
// The same, appended to out.
void append_clean_value(std::string& out, std::string_view v);

struct WireHead {
  std::string text;  // request line and header block, ending with the empty line
  bool chunked = false;
  bool asked_gzip = false;
};

// The head of an HTTP/1.1 request for method to the usable target t with the hop's header map
// (the caller's headers, or those of a redirect with its Referer).
WireHead build_head(std::string_view method, const Target& t, const http::HeaderMap& header,
                    bool has_body);

// The chunk-size line for a body of n bytes ("1a\r\n").
std::string chunk_size_line(std::size_t n);

}  // namespace jr::httpc
