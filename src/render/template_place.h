// The place in the template text that an engine error names.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace jr::render {

struct TemplatePlace {
  std::size_t line;                   // from 1
  std::optional<std::size_t> column;  // bytes from the line's start, from 0; execution errors only
};

// Reads the place from an error of the template parsed under the empty name:
// "template: :3:12: executing ..." gives line 3, column 12; the parse error "template: :2: ..."
// gives line 2 and no column. Nothing for any other text (decode errors, for one).
std::optional<TemplatePlace> template_place(std::string_view error);

}  // namespace jr::render
