/*
 * Checks and splits the text of HTTP header fields, keeping no state between calls. Results that
 * are text are views into the caller's bytes, so those must outlive them. read_plain_field() is
 * the fast path: it changes its arguments only when the whole line fits, so after a false the same
 * bytes can be read by other rules.
 */
#include "http/chars.h"

#include <emmintrin.h>

#include "text/ascii.h"

namespace jr::http {

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool read_plain_field(std::string_view& rest, std::string_view& name, std::string_view& value) {
  const char* p = rest.data();
  const char* end = p + rest.size();
  const char* q = p;
  while (q < end && is_token_char(*q)) ++q;
  if (q == p || q == end || *q != ':') return false;
  const char* name_end = q++;
  while (q < end && (*q == ' ' || *q == '\t')) ++q;
  const char* value_begin = q;
  // The value runs to the first control byte other than a tab (16 bytes a step while 16 are
  // left), without the blanks before it.
  const __m128i last_control = _mm_set1_epi8(0x1F);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i del = _mm_set1_epi8(0x7F);
  while (end - q >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // The unsigned minimum with 0x1F equals the byte exactly for 0x00 to 0x1F. A signed compare
    // would also catch 0x80 to 0xFF, which a value may hold.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v);
    const __m128i stop =
        _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(v, tab), control), _mm_cmpeq_epi8(v, del));
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) {
      // The lowest set bit is the first stop byte: mask 0b101000 moves q on by 3.
      q += __builtin_ctz(static_cast<unsigned>(mask));
      break;
    }
    q += 16;
  }
  for (; q < end; ++q) {
    auto c = static_cast<unsigned char>(*q);
    if ((c < 0x20 && c != '\t') || c == 0x7F) break;
  }
  const char* value_end = q;
  while (value_end > value_begin && (value_end[-1] == ' ' || value_end[-1] == '\t')) --value_end;
  // A CR is accepted only right before the LF; a line whose LF has not arrived also ends in false.
  if (q < end && *q == '\r') ++q;
  if (q == end || *q != '\n') return false;
  name = std::string_view(p, static_cast<std::size_t>(name_end - p));
  value = std::string_view(value_begin, static_cast<std::size_t>(value_end - value_begin));
  // For "Host: a\r\n" q stands on the LF at offset 8, so 9 bytes go.
  rest.remove_prefix(static_cast<std::size_t>(q + 1 - p));
  return true;
}

bool valid_field_value(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Looks at single characters only: their order is not checked, and an empty text passes.
bool valid_host(std::string_view s) {
  for (char c : s) {
    if (text::is_uri_unreserved(c) || text::is_uri_sub_delim(c)) continue;
    if (c != ':' && c != '[' && c != ']' && c != '%') return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool list_has(std::string_view value, std::string_view element) {
  for (;;) {
    auto comma = value.find(',');
    if (text::equal_fold(trim(value.substr(0, comma)), element)) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

std::optional<std::uint64_t> parse_content_length(std::string_view s) {
  constexpr std::uint64_t kMax = (std::uint64_t{1} << 63) - 1;
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!text::is_ascii_digit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + d > kMax without overflowing: after 922337203685477580 a 7 passes and an 8
    // does not.
    if (v > (kMax - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace jr::http
