#include "url/path.h"

#include "url/escape.h"

namespace jr::url::detail {

Result<void> assign_path(Url& u, std::string_view escaped) {
  auto path = unescape(escaped, Part::kPath);
  if (!path) return std::move(path).error();
  u.path = std::move(path).value();
  // Keep the written form (with bytes that must not appear raw escaped) when it differs from
  // the default escaping, so escapes such as "%2F" survive.
  std::string written = escape_invalid(escaped, Part::kPath);
  if (written != escape(u.path, Part::kPath)) {
    u.raw_path = std::move(written);
  } else {
    u.raw_path.clear();
  }
  return {};
}

std::string remove_dot_segments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  auto drop_last_segment = [&out] {
    std::size_t slash = out.rfind('/');
    out.resize(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      in.remove_prefix(2);  // "./" goes, "/./" becomes "/"
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      drop_last_segment();
    } else if (in == "/..") {
      in = "/";
      drop_last_segment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Move the first segment, with its leading "/" if any, to the output.
      std::size_t end = in.find('/', 1);
      if (end == std::string_view::npos) end = in.size();
      out.append(in.substr(0, end));
      in.remove_prefix(end);
    }
  }
  return out;
}

}  // namespace jr::url::detail
