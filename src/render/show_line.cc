/*
 * Turns a byte offset or a line number into a Line, which holds offsets into the text, and quotes
 * that line with an optional caret beneath. The quoted row and the caret row share one window
 * start, gutter width and "..." prefix, so a change to one must be matched in the other.
 */
#include "render/show_line.h"

#include <algorithm>

namespace jr::render {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Moves an offset back to the start of the UTF-8 sequence it falls in.
std::size_t char_start(std::string_view s, std::size_t i) {
  while (i > 0 && i < s.size() && is_continuation(static_cast<unsigned char>(s[i]))) --i;
  return i;
}

// A control byte becomes one space, the same single column append_pad gives it, so the caret stays
// aligned.
void append_shown(std::string& out, std::string_view s) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    out += (b < 0x20 && b != '\t') || b == 0x7F ? ' ' : c;
  }
}

// The run of blanks that puts a caret under the byte that follows s.
void append_pad(std::string& out, std::string_view s) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b == '\t') {
      out += '\t';
    } else if (!is_continuation(b)) {
      out += ' ';
    }
  }
}

}  // namespace

Line line_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  // The end of a text that ends in a line feed is the end of its last line.
  if (offset == text.size() && offset > 0 && text.back() == '\n') --offset;
  Line line;
  std::size_t prev = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  line.begin = prev == std::string_view::npos ? 0 : prev + 1;
  line.number = 1 + std::count(text.begin(), text.begin() + line.begin, '\n');
  std::size_t next = text.find('\n', line.begin);
  line.end = next == std::string_view::npos ? text.size() : next;
  return line;
}

std::optional<Line> line_number(std::string_view text, std::size_t n) {
  if (n == 0) return std::nullopt;
  Line line;
  for (; line.number < n; ++line.number) {
    std::size_t nl = text.find('\n', line.begin);
    if (nl == std::string_view::npos) return std::nullopt;
    line.begin = nl + 1;
  }
  std::size_t next = text.find('\n', line.begin);
  line.end = next == std::string_view::npos ? text.size() : next;
  return line;
}

std::string show_line(std::string_view text, const Line& line, std::optional<std::size_t> column) {
  std::string_view s = text.substr(line.begin, line.end - line.begin);
  std::size_t col = column ? std::min(*column, s.size()) : 0;
  std::size_t from = 0, to = s.size();
  if (s.size() > kShownBytes) {
    // Puts the column about mid-window: for 500 ASCII bytes and column 200, from is 120 and to
    // 280. Both cuts move back to a character start so as not to split a UTF-8 sequence.
    from = char_start(s, col > kShownBytes / 2 ? col - kShownBytes / 2 : 0);
    to = std::min(s.size(), from + kShownBytes);
    to = to == s.size() ? to : char_start(s, to);
  }
  std::string number = std::to_string(line.number);
  std::string gutter(std::max<std::size_t>(number.size(), 5) - number.size(), ' ');
  std::string out = gutter + number + " | ";
  std::string lead = from > 0 ? "..." : "";
  out += lead;
  append_shown(out, s.substr(from, to - from));
  if (to < s.size()) out += "...";
  out += '\n';
  if (column) {
    out += std::string(gutter.size() + number.size(), ' ') + " | " + lead;
    append_pad(out, s.substr(from, col - from));
    out += "^\n";
  }
  return out;
}

}  // namespace jr::render
