// The request side of HTTP/2: the caller headers that cannot go over HTTP/2, and the header
// list of a request (pseudo-headers first, names in lower case).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "http/header.h"
#include "url/url.h"

namespace jr::httpc {

// Fails for a non-empty Upgrade header, or a Connection header with more than one value or a
// single value other than "", "close" and "keep-alive": "http2: invalid Upgrade request
// header: [\"websocket\"]", "http2: invalid Connection request header: [\"Upgrade\"]".
Result<void> h2_check_header(const http::HeaderMap& header);

struct H2Field {
  std::string name;
  std::string value;
};

struct H2Head {
  std::vector<H2Field> fields;
  bool asked_gzip = false;
};

// The header list of a request for method and u with the hop's header map: :method, :scheme,
// :authority, :path, then the caller's fields but the connection-specific ones, with the same
// User-Agent, Accept-Encoding and Authorization rules as over HTTP/1.1. No content-length.
Result<H2Head> h2_head(std::string_view method, const url::Url& u, const http::HeaderMap& header);

}  // namespace jr::httpc
