// Resolution of a reference against a base URL.

#include "url/path.h"
#include "url/url.h"

namespace jr::url {
namespace {

bool has_authority(const Url& u) { return u.authority || !u.host.empty() || u.user.has_value(); }

// The reference's path appended to the base path's directory.
std::string merge(const Url& base, std::string_view ref_path) {
  std::string base_path = base.escaped_path();
  if (has_authority(base) && base_path.empty()) return "/" + std::string(ref_path);
  std::size_t slash = base_path.rfind('/');
  std::string out = slash == std::string::npos ? std::string() : base_path.substr(0, slash + 1);
  out += ref_path;
  return out;
}

void set_resolved_path(Url& u, std::string_view escaped) {
  // escaped is built from escaped_path() results, so decoding cannot fail.
  (void)detail::assign_path(u, detail::remove_dot_segments(escaped));
}

}  // namespace

Url Url::resolve(const Url& ref) const {
  Url out = ref;
  if (!ref.scheme.empty() || has_authority(ref)) {
    if (ref.scheme.empty()) out.scheme = scheme;
    if (ref.opaque.empty()) set_resolved_path(out, ref.escaped_path());
    return out;
  }
  out.scheme = scheme;
  out.user = user;
  out.password = password;
  out.authority = authority;
  out.host = host;
  std::string ref_path = ref.escaped_path();
  if (ref_path.empty()) {
    out.opaque = opaque;
    out.path = path;
    out.raw_path = raw_path;
    if (!ref.force_query && ref.raw_query.empty()) {
      out.raw_query = raw_query;
      out.force_query = force_query;
    }
  } else if (ref_path[0] == '/') {
    set_resolved_path(out, ref_path);
  } else {
    set_resolved_path(out, merge(*this, ref_path));
  }
  return out;
}

}  // namespace jr::url
