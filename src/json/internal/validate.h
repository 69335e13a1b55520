// Pass 1 of decoding: the grammar check, and the sizes that pass 2 builds with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace jr::json::detail {

// What validation learns about a valid input.
struct Shape {
  std::size_t list_items = 0;     // elements of all lists
  std::size_t members = 0;        // members of all objects, duplicate keys counted
  std::size_t escaped_bytes = 0;  // total raw length of strings and keys holding a backslash
  // The most elements of open lists, and members of open objects, at any one time.
  std::size_t max_pending_items = 0;
  std::size_t max_pending_members = 0;
  std::size_t max_depth = 0;  // the most lists and objects open at once
};

// Checks the whole input against the JSON grammar, one byte at a time, with the end-of-input
// rule (a space fed after the last byte). Returns the syntax error at the first offending byte
// ("invalid character ..."), or "unexpected end of JSON input".
Result<void> validate(std::string_view in, Shape& shape);

}  // namespace jr::json::detail
