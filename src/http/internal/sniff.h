// Content type detection from the first bytes of a body, following the pattern tables of the
// WHATWG MIME Sniffing standard (scriptable types included).
#pragma once

#include <cstddef>
#include <string_view>

namespace jr::http {

// The most leading bytes of a body that detection looks at.
inline constexpr std::size_t kSniffBytes = 512;

// The detected type of data (only its first kSniffBytes count): a matched signature, else
// "text/plain; charset=utf-8" when data holds no binary bytes, else "application/octet-stream".
std::string_view detect_content_type(std::string_view data);

}  // namespace jr::http
