// Pointing at a place in a text: which line a byte offset falls on, and that line quoted with
// a caret under the place, as the tool prints it under an error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace jr::render {

struct Line {
  std::size_t number = 1;  // from 1
  std::size_t begin = 0;   // offset of the line's first byte
  std::size_t end = 0;     // offset of its line feed, or the text's size
};

// The line on which offset falls. A line feed belongs to the line it ends; an offset at or
// past the end falls on the last line, which for a text ending in a line feed is the line
// that feed ends.
Line line_at(std::string_view text, std::size_t offset);

// Line number n (from 1), or nothing when the text has fewer lines.
std::optional<Line> line_number(std::string_view text, std::size_t n);

// The line quoted for a reader, two lines when a column (a byte offset within the line) is
// given:
//   "    3 | {"a": [1, 2, ]}\n"
//   "      |              ^\n"
// Tabs stay tabs under the quoted line so the caret lines up; every other character counts
// one column whatever its byte length. Control characters are shown as spaces. A line longer
// than kShownBytes is cut to a window around the column, marked with "..." at the cuts.
std::string show_line(std::string_view text, const Line& line,
                      std::optional<std::size_t> column = std::nullopt);

inline constexpr std::size_t kShownBytes = 160;

}  // namespace jr::render
