/*
 * Turns a request's method, URL and header map into the field list of an HTTP/2 request.
 * h2_check_header comes first and rejects connection-level fields that HTTP/2 cannot honour;
 * h2_head then builds the list and silently leaves out those that passed.
 */
#include "httpc/internal/h2_request.h"

#include <array>

#include "httpc/internal/request.h"
#include "text/ascii.h"
#include "text/text.h"

namespace jr::httpc {
namespace {

std::string quoted_list(http::HeaderMap::Values values) {
  std::string out = "[";
  for (std::string_view v : values) {
    if (out.size() > 1) out += ' ';
    text::append_quoted(out, v);
  }
  return out + "]";
}

// Fields that HTTP/2 does not carry, or that the client writes itself.
bool left_out(std::string_view name) {
  // The match is exact, letter case included, so new names must be spelled the way the header map
  // spells them.
  static constexpr std::array<std::string_view, 10> kNames = {
      "Host",       "User-Agent",       "Content-Length", "Transfer-Encoding", "Trailer",
      "Connection", "Proxy-Connection", "Upgrade",        "Keep-Alive",        "Te"};
  for (auto n : kNames) {
    if (name == n) return true;
  }
  return false;
}

}  // namespace

// An Upgrade whose first value is empty passes, as does a single Connection value that is empty,
// "close" or "keep-alive" in any case. "Close" passes; "close" and "keep-alive" as two values
// fail.
Result<void> h2_check_header(const http::HeaderMap& header) {
  if (http::HeaderMap::Values up = header.find("Upgrade"); !up.empty() && !up.front().empty()) {
    return Error{"http2: invalid Upgrade request header: " + quoted_list(up)};
  }
  if (http::HeaderMap::Values conn = header.find("Connection"); !conn.empty()) {
    std::string v = text::ascii_lower(conn.front());
    if (conn.size() > 1 || (!v.empty() && v != "close" && v != "keep-alive")) {
      return Error{"http2: invalid Connection request header: " + quoted_list(conn)};
    }
  }
  return {};
}

Result<H2Head> h2_head(std::string_view method, const url::Url& u, const http::HeaderMap& header) {
  auto authority = host_header(u);
  if (!authority) return std::move(authority).error();
  H2Head head;
  auto& f = head.fields;
  // HTTP/2 requires the pseudo-header fields, those with a colon, before all others. The scheme is
  // fixed because only https targets get here.
  f.push_back({":method", std::string(method)});
  f.push_back({":scheme", "https"});
  f.push_back({":authority", *authority});
  f.push_back({":path", u.request_target()});
  // A User-Agent that is present but empty sends none at all; only a missing one gets the default.
  if (header.contains("User-Agent")) {
    if (std::string v = clean_value(header.get("User-Agent")); !v.empty())
      f.push_back({"user-agent", v});
  } else {
    f.push_back({"user-agent", std::string(kDefaultUserAgent)});
  }
  // TE may only say "trailers" over HTTP/2.
  for (std::string_view v : header.find("Te")) {
    if (text::ascii_lower(clean_value(v)) == "trailers") {
      f.push_back({"te", "trailers"});
      break;
    }
  }
  // An Authorization value from the caller wins over credentials in the URL.
  if (header.get("Authorization").empty()) {
    if (std::string credentials = basic_credentials(u); !credentials.empty()) {
      f.push_back({"authorization", credentials});
    }
  }
  for (const auto& field : header.fields()) {
    if (left_out(field.name)) continue;
    // HTTP/2 field names must be lower case. Each value becomes a field of its own: two Accept
    // values give two "accept" fields.
    std::string name = text::ascii_lower(field.name);
    for (const auto& v : field.values) f.push_back({name, clean_value(v)});
  }
  if (asks_gzip(method, header)) {
    f.push_back({"accept-encoding", "gzip"});
    // Records that the client itself asked for gzip, as opposed to the caller's own header.
    head.asked_gzip = true;
  }
  return head;
}

}  // namespace jr::httpc
