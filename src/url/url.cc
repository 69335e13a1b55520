// Accessors and serialisation of URL references.

#include "url/url.h"

#include "url/escape.h"

namespace jr::url {
namespace {

using detail::Part;

// The position of the ":" that starts the port, or npos: the last ":" of the host, or the one
// right after the "]" of a bracketed literal.
std::size_t port_colon(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::string_view::npos;
    if (close + 1 < host.size() && host[close + 1] == ':') return close + 1;
    return std::string_view::npos;
  }
  return host.rfind(':');
}

}  // namespace

std::string Url::hostname() const {
  std::string_view h = host;
  std::size_t colon = port_colon(h);
  if (colon != std::string_view::npos) h = h.substr(0, colon);
  if (!h.empty() && h[0] == '[') {
    std::size_t close = h.rfind(']');
    return std::string(h.substr(1, close == std::string_view::npos ? h.npos : close - 1));
  }
  return std::string(h);
}

std::string Url::port() const {
  std::size_t colon = port_colon(host);
  return colon == std::string::npos ? std::string() : host.substr(colon + 1);
}

std::string Url::escaped_path() const {
  if (!raw_path.empty() && detail::valid_encoded(raw_path, Part::kPath)) {
    auto decoded = detail::unescape(raw_path, Part::kPath);
    if (decoded && *decoded == path) return raw_path;
  }
  return detail::escape(path, Part::kPath);
}

std::string Url::escaped_fragment() const {
  if (!raw_fragment.empty() && detail::valid_encoded(raw_fragment, Part::kFragment)) {
    auto decoded = detail::unescape(raw_fragment, Part::kFragment);
    if (decoded && *decoded == fragment) return raw_fragment;
  }
  return detail::escape(fragment, Part::kFragment);
}

std::string Url::request_target() const {
  std::string out = opaque.empty() ? escaped_path() : opaque;
  if (out.empty()) out.push_back('/');
  if (force_query || !raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
  return out;
}

namespace {

std::string serialise(const Url& u, bool redact) {
  std::string out;
  if (!u.scheme.empty()) {
    out += u.scheme;
    out += ':';
  }
  if (!u.opaque.empty()) {
    out += u.opaque;
  } else {
    std::string path = u.escaped_path();
    // A path that starts with "//" needs an (empty) authority in front so it is not read back
    // as one.
    bool authority = u.authority || !u.host.empty() || u.user.has_value() || path.starts_with("//");
    if (authority) {
      out += "//";
      if (u.user) {
        out += detail::escape(*u.user, Part::kUserinfo);
        if (u.password) {
          out += ':';
          out += redact ? std::string("***") : detail::escape(*u.password, Part::kUserinfo);
        }
        out += '@';
      }
      out += detail::escape(u.host, Part::kHost);
      if (!path.empty() && path[0] != '/') out += '/';
    } else if (u.scheme.empty() && path.substr(0, path.find('/')).find(':') != std::string::npos) {
      // "a:b" would read back as a scheme.
      out += "./";
    }
    out += path;
  }
  if (u.force_query || !u.raw_query.empty()) {
    out += '?';
    out += u.raw_query;
  }
  if (!u.fragment.empty()) {
    out += '#';
    out += u.escaped_fragment();
  }
  return out;
}

}  // namespace

std::string Url::string() const { return serialise(*this, false); }

std::string Url::redacted() const { return serialise(*this, true); }

}  // namespace jr::url
