// Path handling shared by parsing and reference resolution (private to the url component).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "url/url.h"

namespace jr::url::detail {

// Sets u.path to the decoded form of escaped, and u.raw_path to escaped (with the bytes that
// may not appear raw in a path escaped) when that differs from the default escaping of the
// path, otherwise to "". Fails only on a bad "%" escape.
Result<void> assign_path(Url& u, std::string_view escaped);

// Removes "." and ".." segments from an escaped path (generic URI syntax). Linear time.
std::string remove_dot_segments(std::string_view path);

}  // namespace jr::url::detail
