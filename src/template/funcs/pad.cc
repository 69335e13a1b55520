// Field widths and precisions counted in characters.
#include <cstdint>
#include <cstring>

#include "template/funcs/verbs.h"
#include "text/text.h"

namespace jr::tmpl::detail {

// Measures text in characters, not bytes, so widths and precisions hold for non-ASCII text. Both
// padding functions size their fill with count_chars: one pads a field already at the end of the
// output, the other pads while appending. Truncation steps through characters the same way and
// returns a view into its input.
std::size_t count_chars(std::string_view s) {
  // ASCII eight bytes at a time; the first word with a high bit set ends the fast part.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    if ((w & kHighBits) != 0) break;
    i += 8;
  }
  // Only ASCII was skipped so far, so bytes equal characters.
  std::size_t n = i;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      i += text::decode_utf8(s.substr(i)).width;
    }
    ++n;
  }
  return n;
}

void pad_field(std::string& out, std::size_t start, const Spec& spec, bool zero_ok) {
  if (!spec.has_width || spec.width <= 0) return;
  const auto width = static_cast<std::size_t>(spec.width);
  const std::size_t chars = count_chars(std::string_view(out).substr(start));
  if (chars >= width) return;
  const std::size_t fill = width - chars;
  if (spec.minus) {
    out.append(fill, ' ');
  } else {
    // Inserting at start shifts the field right and leaves earlier output alone.
    out.insert(start, fill, spec.zero && zero_ok ? '0' : ' ');
  }
}

void append_padded(std::string& out, std::string_view text, const Spec& spec) {
  if (!spec.has_width) {
    out += text;
    return;
  }
  const std::size_t chars = count_chars(text);
  const auto width = static_cast<std::size_t>(spec.width);
  // Width 5 with a three-byte, two-character text gives 3; the comparison keeps the unsigned
  // subtraction from wrapping.
  const std::size_t fill = chars < width ? width - chars : 0;
  if (spec.minus) {
    out += text;
    out.append(fill, ' ');
  } else {
    out.append(fill, spec.zero ? '0' : ' ');
    out += text;
  }
}

std::string_view truncate_to_chars(std::string_view s, std::size_t max_chars) {
  std::size_t left = max_chars;
  std::size_t i = 0;
  while (i < s.size()) {
    // Tested before consuming a character, so the cut never splits one.
    if (left == 0) return s.substr(0, i);
    --left;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      i += text::decode_utf8(s.substr(i)).width;
    }
  }
  return s;
}

}  // namespace jr::tmpl::detail
