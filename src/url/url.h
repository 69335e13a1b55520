// URL references: parsing with the relay's rejection rules, serialising, and the pieces the
// outbound client needs.
//
//   auto u = jr::url::parse("http://user:pw@example.com:8080/a%20b?x=1#frag");
//   if (!u) fatal(u.error());      // "parse \"...\": missing protocol scheme"
//   u->redacted();                 // "http://user:***@example.com:8080/a%20b?x=1#frag"
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace jr::url {

struct Url {
  std::string scheme;                   // lower-cased, without ":"; empty for a relative reference
  std::string opaque;                   // "mailto:x" style references: what follows the scheme
  std::optional<std::string> user;      // user name (unescaped), when user information is present
  std::optional<std::string> password;  // password (unescaped), when given after ":"
  bool authority = false;    // written with "//", even when the host is empty ("http:///p")
  std::string host;          // host or host:port, as written ("[::1]:80"), escapes decoded
  std::string path;          // unescaped path
  std::string raw_path;      // the path as written (bytes not allowed raw escaped) when that
                             // differs from the default escaping, else ""
  bool force_query = false;  // "?" present with an empty query
  std::string raw_query;     // without "?"
  std::string fragment;      // unescaped, without "#"
  std::string raw_fragment;  // the fragment as written, on the same terms as raw_path

  // The host without port and without brackets ("::1"); the port text, or "".
  std::string hostname() const;
  std::string port() const;
  // The path as it goes on the wire: raw_path when valid for path, otherwise path escaped.
  std::string escaped_path() const;
  // The request target of an HTTP/1.1 request line: escaped_path() ("/" when empty), then "?"
  // and raw_query when a query part was written (also an empty one). Never the fragment.
  std::string request_target() const;
  // The fragment as it is written: raw_fragment when valid, otherwise fragment escaped.
  std::string escaped_fragment() const;
  // Serialised form; the password replaced by "***" in redacted(). Parsing string() again
  // yields an equal Url.
  std::string string() const;
  std::string redacted() const;
  // The reference resolved against this URL as base (for a Location header): the reference
  // resolution of generic URI syntax, with dot segments removed from the resulting path.
  Url resolve(const Url& ref) const;

  bool operator==(const Url&) const = default;
};

// Parses a URL reference. On failure the error text is "parse \"TEXT\": REASON" (TEXT cut at
// the first "#" unless the error lies in the fragment), the reasons being:
//   "invalid control character in URL"                 a byte below 0x20 or 0x7F anywhere
//   "missing protocol scheme"                          text begins with ":"
//   "first path segment in URL cannot contain colon"  no scheme, relative path "a:b/..."
//   "missing ']' in host"                              "[" without "]" in the host
//   "invalid port \":x\" after host"                   port not all digits
//   "invalid character \" \" in host name"              a host byte that needs escaping
//   "invalid URL escape \"%zz\""                       bad escape; in a host also an escaped
//                                                      ASCII byte other than "%25"
//   "invalid userinfo"                                 a byte not allowed before "@"
// Accepts every other text, the empty text included; the query is kept as written.
Result<Url> parse(std::string_view text);

}  // namespace jr::url
