/*
 * Converts the source text of string, character and number literals into values. read_string() and
 * read_char() resolve escapes through the same routine, which consumes one character at a time
 * from the front of a view. read_number() tries the integer readings before the float one, and
 * splits complex literals into two floats. The internal helpers report failure as nullopt, and the
 * three entry points turn that into an Error with a message.
 */
#include "template/parse/literal.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <optional>

#include "text/ascii.h"
#include "text/text.h"

namespace jr::tmpl::detail {
namespace {

const Error kInvalidSyntax{"invalid syntax"};

// Underscores may stand only between digits, or between a base prefix and a digit.
bool underscores_ok(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (text::ascii_lower(s[1]) == 'b' || text::ascii_lower(s[1]) == 'o' ||
       text::ascii_lower(s[1]) == 'x')) {
    // The prefix counts as a digit, which permits "0x_1F".
    i = 2;
    saw = '0';
    hex = text::ascii_lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (text::is_ascii_digit(s[i]) || (hex && text::is_hex_digit(s[i]))) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      // An underscore needs a digit or prefix before it, so "_1" and the second underscore of
      // "1__2" fail here.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // An underscore must also be followed by a digit: "1_.5" fails here, and a trailing one as in
    // "1_" fails at the final return.
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// An unsigned integer with the base taken from its prefix ("0x", "0o", "0b", "0" or none).
std::optional<std::uint64_t> parse_uint(std::string_view s) {
  // The full text is kept because underscores_ok() must see the base prefix that is removed below.
  std::string_view all = s;
  if (s.empty()) return std::nullopt;
  unsigned base = 10;
  if (s[0] == '0') {
    // At least one character must follow the prefix. A bare "0x" falls through to octal, where "x"
    // is no digit.
    if (s.size() >= 3 && text::ascii_lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && text::ascii_lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && text::ascii_lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      // For "0" nothing remains, the loop does not run and the result is 0; "017" gives 1 * 8 + 7
      // = 15.
      base = 8, s.remove_prefix(1);
    }
  }
  std::uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (int v = text::digit_value(c); v >= 0) {
      d = static_cast<unsigned>(v);
    } else {
      return std::nullopt;
    }
    if (d >= base) return std::nullopt;
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. In
    // base 10 with n = 1844674407370955161, d = 5 gives exactly UINT64_MAX and passes, while d = 6
    // lowers the limit to ...160 and fails.
    if (n > (UINT64_MAX - d) / base) return std::nullopt;
    n = n * base + d;
  }
  if (underscores && !underscores_ok(all)) return std::nullopt;
  return n;
}

// Takes one sign off and leaves the rest to parse_uint(), which accepts none, so "+-5" is
// rejected.
std::optional<std::int64_t> parse_int(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::optional<std::uint64_t> u = parse_uint(s);
  if (!u) return std::nullopt;
  constexpr std::uint64_t kCutoff = std::uint64_t{1} << 63;
  if (!negative && *u >= kCutoff) return std::nullopt;
  // The negative range reaches one further: a magnitude of exactly 2^63 is allowed with "-" and
  // refused without it.
  if (negative && *u > kCutoff) return std::nullopt;
  // Negating while still unsigned avoids signed overflow; for 2^63 the subtraction wraps to the
  // same bits, which convert to INT64_MIN.
  return negative ? static_cast<std::int64_t>(0 - *u) : static_cast<std::int64_t>(*u);
}

// A 64-bit float in decimal notation or in hexadecimal notation with a "p" exponent, with
// optional sign and underscores between digits; nullopt for bad syntax and for overflow.
std::optional<double> parse_float(std::string_view s) {
  std::size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  // "e" and "f" are digits after "0x", so this decides both the digit set and the exponent letter
  // below.
  if (i + 2 < n && s[i] == '0' && text::ascii_lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool digits = false, dot = false, underscores = false;
  for (; i < n; ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      // A second dot ends the mantissa; the text left over then fails the check that everything
      // was consumed.
      if (dot) break;
      dot = true;
    } else if (text::is_ascii_digit(c) || (hex && text::is_hex_digit(c))) {
      digits = true;
    } else {
      break;
    }
  }
  // The syntax is checked by hand because strtod accepts more than a literal may hold, such as
  // "inf", "nan" and leading spaces.
  if (!digits) return std::nullopt;
  if (i < n && text::ascii_lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    // A digit must come directly after the exponent letter and its sign, so "1e", "1e+" and "1e_5"
    // are all refused.
    if (i >= n || !text::is_ascii_digit(s[i])) return std::nullopt;
    for (; i < n && (text::is_ascii_digit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return std::nullopt;  // a hexadecimal mantissa needs its exponent
  }
  if (i != n) return std::nullopt;
  if (underscores && !underscores_ok(s)) return std::nullopt;
  // strtod would stop at an underscore, so it gets a copy without them; their places have been
  // checked by now.
  std::string clean;
  clean.reserve(n);
  for (char c : s) {
    if (c != '_') clean += c;
  }
  // strtod reads both notations with correct rounding; the C locale fixes the decimal point.
  locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  if (c_locale == static_cast<locale_t>(nullptr)) return std::nullopt;
  char* end = nullptr;
  double v = strtod_l(clean.c_str(), &end, c_locale);
  freelocale(c_locale);
  // Overflow shows up as infinity and is refused. A value too small for a double is not: it is
  // returned as strtod rounds it.
  if (end != clean.c_str() + clean.size() || std::isinf(v)) return std::nullopt;
  return v;
}

// The end of the float at s[i]: sign, digits (hexadecimal after "0x"), fraction, exponent.
std::size_t float_token_end(std::string_view s, std::size_t i) {
  auto accept = [&](std::string_view set) {
    if (i < s.size() && set.find(s[i]) != std::string_view::npos) {
      ++i;
      return true;
    }
    return false;
  };
  accept("+-");
  std::string_view digits = "0123456789_";
  std::string_view exponent = "eE";
  // If "0" matches but "x" does not, the zero stays consumed and the decimal loop carries on after
  // it.
  if (accept("0") && accept("xX")) {
    digits = "0123456789abcdefABCDEF_";
    exponent = "pP";
  }
  while (accept(digits)) {
  }
  if (accept(".")) {
    while (accept(digits)) {
    }
  }
  if (accept(exponent)) {
    // The sign after an exponent letter belongs to the exponent, so in "1e+2+3i" the real part
    // ends at the second "+".
    accept("+-");
    while (accept("0123456789_")) {
    }
  }
  // The result may cover no digits at all; read_complex() relies on parse_float() to reject such a
  // part.
  return i;
}

// "re+imi" or "re-imi".
std::optional<Number> read_complex(std::string_view s) {
  std::size_t real_end = float_token_end(s, 0);
  // The separating sign is left in place and becomes the sign of the imaginary part. For "1+2i"
  // real_end is 1 and imag_end is 3, which gives "1" and "+2" with the "i" at index 3.
  if (real_end >= s.size() || (s[real_end] != '+' && s[real_end] != '-')) return std::nullopt;
  std::size_t imag_end = float_token_end(s, real_end);
  if (imag_end + 1 != s.size() || s[imag_end] != 'i') return std::nullopt;
  std::optional<double> re = parse_float(s.substr(0, real_end));
  std::optional<double> im = parse_float(s.substr(real_end, imag_end - real_end));
  if (!re || !im) return std::nullopt;
  Number n;
  n.kind = Number::Kind::complex;
  n.f = *re;
  n.imag = *im;
  return n;
}

bool contains_any(std::string_view s, std::string_view set) {
  return s.find_first_of(set) != std::string_view::npos;
}

struct Unquoted {
  char32_t rune;
  bool is_byte;  // a byte from \x or octal, written raw rather than as UTF-8
};

// Reads one character or escape at the front of s inside a literal quoted with `quote`;
// consumes it. nullopt for a bad escape or an unescaped quote.
std::optional<Unquoted> unquote_char(std::string_view& s, char quote) {
  if (s.empty()) return std::nullopt;
  char c = s[0];
  if (c == quote) return std::nullopt;
  if (static_cast<unsigned char>(c) >= 0x80) {
    text::Decoded d = text::decode_utf8(s);
    s.remove_prefix(d.width);
    return Unquoted{d.rune, false};
  }
  if (c != '\\') {
    s.remove_prefix(1);
    return Unquoted{static_cast<char32_t>(c), false};
  }
  if (s.size() < 2) return std::nullopt;
  c = s[1];
  s.remove_prefix(2);
  switch (c) {
    case 'a':
      return Unquoted{'\a', false};
    case 'b':
      return Unquoted{'\b', false};
    case 'f':
      return Unquoted{'\f', false};
    case 'n':
      return Unquoted{'\n', false};
    case 'r':
      return Unquoted{'\r', false};
    case 't':
      return Unquoted{'\t', false};
    case 'v':
      return Unquoted{'\v', false};
    case '\\':
      return Unquoted{'\\', false};
    case '\'':
    case '"':
      // Only the literal's own quote may be escaped: \' is an error in a string, and \" in a
      // character constant.
      if (c != quote) return std::nullopt;
      return Unquoted{static_cast<char32_t>(c), false};
    case 'x':
    case 'u':
    case 'U': {
      std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      // The digit count is exact, so "\x4" at the end of a literal fails, and in "\x414" the last
      // 4 is an ordinary character.
      if (s.size() < digits) return std::nullopt;
      char32_t v = 0;
      for (std::size_t j = 0; j < digits; ++j) {
        if (!text::is_hex_digit(s[j])) return std::nullopt;
        v = (v << 4) | static_cast<char32_t>(text::hex_value(s[j]));
      }
      s.remove_prefix(digits);
      // Two hex digits cannot exceed 255, so a byte needs no range check; the code points below
      // do, and surrogates are refused.
      if (c == 'x') return Unquoted{v, true};
      if (v > text::kMaxRune || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
      return Unquoted{v, false};
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      char32_t v = static_cast<char32_t>(c - '0');
      // Octal escapes have exactly three digits, the first being in c already: \101 runs 1, 8, 65.
      if (s.size() < 2) return std::nullopt;
      for (std::size_t j = 0; j < 2; ++j) {
        if (s[j] < '0' || s[j] > '7') return std::nullopt;
        v = (v << 3) | static_cast<char32_t>(s[j] - '0');
      }
      s.remove_prefix(2);
      // Three octal digits reach 511, so \400 (256) and above do not fit a byte.
      if (v > 255) return std::nullopt;
      return Unquoted{v, true};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

// Expects the whole literal with both quotes; the first byte selects raw or escaped reading.
Result<std::string> read_string(std::string_view quoted) {
  if (quoted.size() < 2) return kInvalidSyntax;
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  out.reserve(body.size());
  if (quoted[0] == '`') {
    for (char c : body) {
      // Carriage returns are dropped from raw strings, so a template with CRLF line ends gives the
      // same value as one with LF.
      if (c != '\r') out += c;
    }
    return out;
  }
  while (!body.empty()) {
    if (body[0] == '\n') return kInvalidSyntax;
    std::optional<Unquoted> u = unquote_char(body, '"');
    if (!u) return kInvalidSyntax;
    if (u->is_byte) {
      out += static_cast<char>(u->rune);
    } else {
      text::append_utf8(out, u->rune);
    }
  }
  return out;
}

Result<char32_t> read_char(std::string_view quoted) {
  std::string_view rest = quoted.substr(1);
  std::optional<Unquoted> u = unquote_char(rest, '\'');
  if (!u) return kInvalidSyntax;
  // After one character just the closing quote may remain: 'ab' leaves "b'" and is malformed. An
  // empty '' fails earlier, on the unescaped quote.
  if (rest != "'") return Error{"malformed character constant: " + std::string(quoted)};
  return u->rune;
}

Result<Number> read_number(std::string_view text, NumberForm form) {
  Number n;
  if (form == NumberForm::character) {
    Result<char32_t> r = read_char(text);
    if (!r) return std::move(r).error();
    // A character constant is a number holding its code, so 'a' gives 97.
    n.i = static_cast<std::int64_t>(*r);
    return n;
  }
  const Error illegal{"illegal number syntax: " + text::quote(text)};
  if (form == NumberForm::complex) {
    std::optional<Number> c = read_complex(text);
    if (!c) return illegal;
    return *c;
  }
  if (!text.empty() && text.back() == 'i') {
    // "2i" is a complex number with imaginary part 2. If the part before "i" is no float, the
    // readings below fail on the "i" as well.
    if (std::optional<double> f = parse_float(text.substr(0, text.size() - 1))) {
      n.kind = Number::Kind::complex;
      n.imag = *f;
      return n;
    }
  }
  // A literal with a fraction or exponent is a float at run time, also when it reads as an
  // integer ("-0x1E"), except hexadecimal integers such as "0x1E".
  bool hex_int = text.size() > 2 && text[0] == '0' && text::ascii_lower(text[1]) == 'x' &&
                 !contains_any(text, "pP");
  // "-0x1E" does not start with "0", so its "E" makes it floating: parse_int() reads -30 and -30.0
  // is stored.
  bool floating = contains_any(text, ".eEpP") && !hex_int;
  // Both readings are needed: signed text only passes parse_int(), and values from 2^63 to 2^64 -
  // 1 only pass parse_uint().
  std::optional<std::uint64_t> u = parse_uint(text);
  std::optional<std::int64_t> i = parse_int(text);
  if (i || u) {
    if (floating) {
      n.kind = Number::Kind::floating;
      n.f = i ? static_cast<double>(*i) : static_cast<double>(*u);
    } else if (i) {
      n.i = *i;
    } else {
      n.kind = Number::Kind::too_big;
      // The value fits only an unsigned integer; it is kept as a double, which may round it.
      n.f = static_cast<double>(*u);
    }
    return n;
  }
  std::optional<double> f = parse_float(text);
  if (!f) return illegal;
  // parse_float() also reads plain digits too long for 64 bits, such as "99999999999999999999".
  // Without a dot or exponent that is an overflow error and must not silently become a float.
  if (!contains_any(text, ".eEpP")) return Error{"integer overflow: " + text::quote(text)};
  n.kind = Number::Kind::floating;
  n.f = *f;
  return n;
}

}  // namespace jr::tmpl::detail
