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
  std::string scheme;        // lower-cased, without ":"; empty for a relative reference
  std::string opaque;        // "mailto:x" style references: what follows the scheme
  std::optional<std::string> user;      // user name (unescaped), when user information is present
  std::optional<std::string> password;  // password (unescaped), when given after ":"
  std::string host;          // host or host:port, as written ("[::1]:80"), escapes decoded
  std::string path;          // unescaped path
  std::string raw_path;      // the path as written when that differs from the default escaping
  bool force_query = false;  // "?" present with an empty query
  std::string raw_query;     // without "?"
  std::string fragment;      // unescaped, without "#"
  std::string raw_fragment;

  // The host without port and without brackets ("::1"); the port text, or "".
  std::string hostname() const;
  std::string port() const;
  // The path as it goes on the wire: raw_path when valid for path, otherwise path escaped.
  std::string escaped_path() const;
  // Serialised form; the password replaced by "***" in redacted().
  std::string string() const;
  std::string redacted() const;
  // The reference resolved against this URL as base (for a Location header).
  Url resolve(const Url& ref) const;
};

// Parses a URL reference. On failure the error text is "parse \"TEXT\": REASON" (TEXT cut at
// the first "#" unless the error lies in the fragment).
Result<Url> parse(std::string_view text);

}  // namespace jr::url
