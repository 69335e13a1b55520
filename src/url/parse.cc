// Parsing of URL references.

#include <algorithm>

#include "text/ascii.h"
#include "text/text.h"
#include "url/escape.h"
#include "url/path.h"
#include "url/url.h"

namespace jr::url {
namespace {

using detail::Part;

// Bytes from 0x80 up are not controls here, so raw UTF-8 text passes.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool has_control(std::string_view s) { return std::any_of(s.begin(), s.end(), is_control); }

bool is_scheme_char(char c) { return text::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; }

// Bytes allowed in the user information before "@": unreserved, sub-delims, ":", "@" (the host
// starts after the last "@") and "%" for escapes, which unescaping then checks.
bool is_userinfo_char(unsigned char c) {
  return detail::allowed(c, Part::kUserinfo) || c == ':' || c == '@' || c == '%';
}

// An empty port part, or ":" followed by digits only.
bool valid_optional_port(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The port is checked on the written text but stays in the result: "[::1]:80" has its "]" at index
// 4, the port part is ":80", and the whole text becomes the host. After "]" only a port may
// follow, so "[::1]x" fails with "x" as the invalid port.
Result<std::string> parse_host(std::string_view host) {
  std::string_view port;
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error{"missing ']' in host"};
    port = host.substr(close + 1);
  } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
  }
  if (!valid_optional_port(port)) {
    std::string text = "invalid port ";
    text::append_quoted(text, port);
    text += " after host";
    return Error{std::move(text)};
  }
  return detail::unescape(host, Part::kHost);
}

Result<void> parse_authority(std::string_view authority, Url& u) {
  // The last "@" divides the text, so "u@x@h" has the host "h" and the user information "u@x".
  std::size_t at = authority.rfind('@');
  auto host = parse_host(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return std::move(host).error();
  u.host = std::move(host).value();
  if (at == std::string_view::npos) return {};

  std::string_view userinfo = authority.substr(0, at);
  if (!std::all_of(userinfo.begin(), userinfo.end(),
                   [](char c) { return is_userinfo_char(static_cast<unsigned char>(c)); })) {
    return Error{"invalid userinfo"};
  }
  // The first ":" ends the user name, so "u:p:q" gives the password "p:q". Splitting before
  // unescaping lets "%3A" put a colon in the name. Without a colon the password stays unset, while
  // "u:" sets an empty one.
  std::size_t colon = userinfo.find(':');
  auto user = detail::unescape(userinfo.substr(0, colon), Part::kUserinfo);
  if (!user) return std::move(user).error();
  u.user = std::move(user).value();
  if (colon != std::string_view::npos) {
    auto password = detail::unescape(userinfo.substr(colon + 1), Part::kUserinfo);
    if (!password) return std::move(password).error();
    u.password = std::move(password).value();
  }
  return {};
}

// Parses everything before the fragment.
Result<void> parse_reference(std::string_view rest, Url& u) {
  if (!rest.empty() && rest[0] == ':') return Error{"missing protocol scheme"};
  if (!rest.empty() && text::is_ascii_letter(rest[0])) {
    std::size_t i = 1;
    while (i < rest.size() && is_scheme_char(rest[i])) ++i;
    // The scanned run is a scheme only if ":" follows directly. "a/b:c" stops at "/" and stays a
    // path, whereas "localhost:80" yields the scheme "localhost".
    if (i < rest.size() && rest[i] == ':') {
      u.scheme = text::ascii_lower(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
  }

  // The query is cut off before the path is examined, so slashes and colons in it play no part
  // below. Only the first "?" divides: "/p?a?b" has the query "a?b".
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query.assign(rest.substr(q + 1));
    // Records a bare "?" so that "/p?" can be told from "/p", as both have an empty query.
    u.force_query = u.raw_query.empty();
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      // "mailto:x": no authority and a path that is not rooted.
      u.opaque.assign(rest);
      return {};
    }
    // Only the first segment matters: "1:2/x" is refused, since a scheme cannot start with a
    // digit, but "./1:2" is accepted.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Error{"first path segment in URL cannot contain colon"};
    }
  }

  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    // Set even when the host is empty, so "///p" remembers its "//" and still gets the path "/p".
    u.authority = true;
    std::size_t slash = rest.find('/');
    if (auto r = parse_authority(rest.substr(0, slash), u); !r) return r;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return detail::assign_path(u, rest);
}

Error framed(std::string_view shown, const Error& reason) {
  std::string text = "parse ";
  text::append_quoted(text, shown);
  text += ": ";
  text += reason.text;
  return Error{std::move(text)};
}

}  // namespace

Result<Url> parse(std::string_view text) {
  // The fragment is split off first, so a "?", "/" or ":" after "#" cannot be taken for a
  // delimiter of the earlier parts.
  std::size_t hash = text.find('#');
  std::string_view before = text.substr(0, hash);
  if (has_control(before)) return framed(before, Error{"invalid control character in URL"});

  Url u;
  if (auto r = parse_reference(before, u); !r) return framed(before, std::move(r).error());
  if (hash == std::string_view::npos) return u;

  // Errors in the fragment show the whole text.
  std::string_view fragment = text.substr(hash + 1);
  if (has_control(fragment)) return framed(text, Error{"invalid control character in URL"});
  auto decoded = detail::unescape(fragment, Part::kFragment);
  if (!decoded) return framed(text, std::move(decoded).error());
  u.fragment = std::move(decoded).value();
  std::string written = detail::escape_invalid(fragment, Part::kFragment);
  // The written form is kept only when escaping the decoded text would not reproduce it: "a%2Fb"
  // decodes to "a/b", which escapes to "a/b", so raw_fragment is set. For "a b" both forms are
  // "a%20b" and it stays empty.
  if (written != detail::escape(u.fragment, Part::kFragment)) u.raw_fragment = std::move(written);
  return u;
}

}  // namespace jr::url
