// String contents of pass 2: unescaping and the replacement of invalid UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

#include "json/internal/arena.h"

namespace jr::json::detail {

// The decoded form of a validated string's raw content (the bytes between its quotes): the raw
// bytes themselves when they hold no escape and are valid UTF-8, otherwise the unescaped text
// with U+FFFD for lone surrogate escapes and for each byte of invalid UTF-8, written to arena.
// has_escape and has_high say whether raw holds a backslash or a byte from 0x80 up.
std::string_view decode_string(std::string_view raw, bool has_escape, bool has_high, Arena& arena);

}  // namespace jr::json::detail
