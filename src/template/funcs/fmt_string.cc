// String verbs: plain text, quoted text and hexadecimal bytes.
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "template/funcs/verbs.h"
#include "text/ascii.h"
#include "text/text.h"

namespace jr::tmpl::detail {
namespace {

// Whether s reads the same between backquotes: valid UTF-8 without control characters other
// than tab, without DEL, backquote or the invisible U+FEFF.
bool can_backquote(std::string_view s) {
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      if ((c < ' ' && c != '\t') || c == '`' || c == 0x7F) return false;
      s.remove_prefix(1);
      continue;
    }
    const text::Decoded d = text::decode_utf8(s);
    if (d.width == 1 || d.rune == 0xFEFF) return false;
    s.remove_prefix(d.width);
  }
  return true;
}

// Printable ASCII other than the double quote and the backslash stands for itself in a
// double-quoted text.
constexpr std::array<bool, 256> kStandsForItself = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7F; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

bool stands_for_itself(char c) { return kStandsForItself[static_cast<unsigned char>(c)]; }

// The bytes from p on, at most up to e, that stand for themselves: sixteen at a time while
// that many are left, then one by one.
const char* skip_standing(const char* p, const char* e) {
#if defined(__SSE2__)
  while (e - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
    const __m128i del = _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F));
    const __m128i stop = _mm_or_si128(_mm_or_si128(quote, backslash), _mm_or_si128(control, del));
    // Bytes from 0x80 on stop the run too: their sign bits.
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop) | _mm_movemask_epi8(x));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < e && stands_for_itself(*p)) ++p;
  return p;
}

// The escape of each ASCII byte that does not stand for itself: the quote and the backslash
// take a backslash, control characters their letter escape or "\x" and two hex digits.
struct AsciiEscape {
  char text[4];
  std::uint8_t size;
};
constexpr std::array<AsciiEscape, 128> kAsciiEscapes = [] {
  std::array<AsciiEscape, 128> t{};
  for (int c = 0; c < 128; ++c) {
    const char* letter = nullptr;
    switch (c) {
      case '\a':
        letter = "a";
        break;
      case '\b':
        letter = "b";
        break;
      case '\f':
        letter = "f";
        break;
      case '\n':
        letter = "n";
        break;
      case '\r':
        letter = "r";
        break;
      case '\t':
        letter = "t";
        break;
      case '\v':
        letter = "v";
        break;
      default:
        break;
    }
    if (c == '"' || c == '\\') {
      t[c] = {{'\\', static_cast<char>(c)}, 2};
    } else if (letter) {
      t[c] = {{'\\', letter[0]}, 2};
    } else if (c < 0x20 || c == 0x7F) {
      t[c] = {{'\\', 'x', text::kHexDigits[c >> 4], text::kHexDigits[c & 0xF]}, 4};
    }
  }
  return t;
}();

}  // namespace

// The double-quoted form. Runs of bytes that stand for themselves are copied whole, and so
// are printable multi-byte characters unless ascii_only; other ASCII bytes take their escape;
// every other character is escaped by the shared quoting (whose own quotes are dropped). The
// result equals quoting the whole text at once.
void append_double_quoted(std::string& out, std::string_view s, bool ascii_only) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (stands_for_itself(c)) {
      const auto j =
          static_cast<std::size_t>(skip_standing(s.data() + i, s.data() + s.size()) - s.data());
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      const AsciiEscape& e = kAsciiEscapes[static_cast<unsigned char>(c)];
      out.append(e.text, e.size);
      ++i;
      continue;
    }
    const text::Decoded d = text::decode_utf8(s.substr(i));
    const std::size_t width = d.width;
    if (width > 1 && !ascii_only && text::is_print(d.rune)) {
      out.append(s.data() + i, width);
      i += width;
      continue;
    }
    const std::size_t at = out.size();
    text::append_quoted(out, s.substr(i, width), ascii_only);
    out.pop_back();
    out.erase(at, 1);
    i += width;
  }
  out += '"';
}

namespace {

void fmt_quoted(std::string& out, std::string_view s, const Spec& spec) {
  s = truncate_chars(s, spec);
  const std::size_t start = out.size();
  if (spec.sharp && can_backquote(s)) {
    out += '`';
    out += s;
    out += '`';
  } else {
    append_double_quoted(out, s, spec.plus);
  }
  pad_field(out, start, spec, true);
}

void fmt_hex_bytes(std::string& out, std::string_view s, bool upper, const Spec& spec) {
  const char* digits = upper ? text::kUpperHexDigits : text::kHexDigits;
  std::size_t n = s.size();
  if (spec.has_prec && static_cast<std::size_t>(spec.prec) < n)
    n = static_cast<std::size_t>(spec.prec);
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (spec.space && i > 0) out += ' ';
    if (spec.sharp && (i == 0 || spec.space)) {
      out += '0';
      out += upper ? 'X' : 'x';
    }
    const auto c = static_cast<unsigned char>(s[i]);
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  pad_field(out, start, spec, true);
}

}  // namespace

void fmt_string(std::string& out, std::string_view s, char32_t verb, const Spec& spec) {
  switch (verb) {
    case 'q':
      fmt_quoted(out, s, spec);
      return;
    case 'x':
    case 'X':
      fmt_hex_bytes(out, s, verb == 'X', spec);
      return;
    case 'v':
      if (spec.sharp_v) {
        Spec plain = spec;  // double quotes, non-ASCII kept
        plain.sharp = false;
        plain.plus = false;
        fmt_quoted(out, s, plain);
        return;
      }
      [[fallthrough]];
    default:  // s
      append_padded(out, truncate_chars(s, spec), spec);
      return;
  }
}

}  // namespace jr::tmpl::detail
