// Parsing a complete request head (request line and header block) into the fields the server
// and the handler need, with the server's rules for what it refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "http/header.h"

namespace jr::http {

// The most bytes read from the connection for one request head, its terminating empty line
// included: 1 MiB for the head plus a read-ahead allowance.
inline constexpr std::size_t kMaxRequestHeadBytes = (1 << 20) + 4096;

// Why a request was refused before the handler saw it. Each has its fixed reply (replies.h).
enum class HeadError {
  too_large,                      // 431
  bad_request,                    // plain 400
  missing_host,                   // 400 "missing required Host header"
  malformed_host,                 // 400 "malformed Host header"
  invalid_header_name,            // 400 "invalid header name"
  invalid_header_value,           // 400 "invalid header value"
  unsupported_version,            // 505 "unsupported protocol version"
  unsupported_transfer_encoding,  // 501
  expectation_failed,             // 417
};

enum class BodyKind { none, length, chunked };

struct RequestHead {
  std::string method;
  std::string target;
  int major = 1;
  int minor = 1;
  HeaderMap header;  // Host, Transfer-Encoding (and for chunked Content-Length, Trailer) left out
  std::string host;
  BodyKind body = BodyKind::none;
  std::uint64_t length = 0;       // for BodyKind::length
  bool wants_close = false;       // "Connection: close", or HTTP/1.0 without keep-alive
  bool wants_keep_alive = false;  // an HTTP/1.0 caller that sent "Connection: keep-alive"
  bool expect_continue = false;   // "Expect: 100-continue" on HTTP/1.1 with a body
  // Chunked with Content-Length, or chunked from an HTTP/1.0 caller: the connection ends after
  // the reply, so no bytes framed differently upstream are read as a next request.
  bool ambiguous_framing = false;

  bool at_least_1_1() const { return major > 1 || (major == 1 && minor >= 1); }
};

// Finds where a head ends in bytes that arrive piece by piece. Empty lines before the request
// line are skipped (they belong to the head's byte count).
class HeadScanner {
 public:
  // Looks at buf (all bytes of this head so far, earlier ones unchanged). Returns the size of
  // the head through its empty line, or 0 when it is not complete yet.
  std::size_t scan(std::string_view buf);
  // Bytes before the request line that were skipped.
  std::size_t skipped() const { return skip_; }
  void reset() { *this = HeadScanner(); }

 private:
  std::size_t skip_ = 0;
  std::size_t pos_ = 0;   // next byte to look at
  bool started_ = false;  // past the leading empty lines
};

// Parses a complete head (as found by HeadScanner, leading empty lines removed).
std::variant<RequestHead, HeadError> parse_head(std::string_view head);

}  // namespace jr::http
