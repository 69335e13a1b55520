// Where a byte of the template text lies, counted as the engine's error texts count it.
#pragma once

#include <cstddef>
#include <string_view>

namespace jr::render {

struct TemplatePlace {
  std::size_t line;    // from 1: 1 plus the line feeds before the byte
  std::size_t column;  // bytes between the last line feed before the byte and the byte, from 0
};

// The place of offset (at most the text's size) in text: for an error of the engine, the
// LINE (and COL) that its text names, "template: :LINE:" or "template: :LINE:COL:".
TemplatePlace template_place(std::string_view text, std::size_t offset);

}  // namespace jr::render
