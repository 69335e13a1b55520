// Reading the tool's inputs: a template file whole, a document as the relay reads a body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace jr::render {

struct Input {
  std::string bytes;
  bool truncated = false;  // more than the limit was there; the rest was left unread
};

// Reads the file at path ("-" for standard input) up to limit bytes. On failure returns
// "cannot read 'PATH': REASON" with the system's reason ("standard input" for "-").
Result<Input> read_input(std::string_view path, std::size_t limit);

}  // namespace jr::render
