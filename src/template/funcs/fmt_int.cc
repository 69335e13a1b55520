// Integer verbs: bases, signs, minimum digits, prefixes, characters and code points.
#include "template/funcs/verbs.h"
#include "text/text.h"

namespace jr::tmpl::detail {
namespace {

constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";

// The rune an integer denotes for c and q: values beyond the code space give U+FFFD.
char32_t rune_of(std::uint64_t bits) {
  return bits > text::kMaxRune ? text::kReplacementChar : static_cast<char32_t>(bits);
}

// Writes the digits of u in base at the end of buf and returns how many.
std::size_t to_digits(char (&buf)[64], std::uint64_t u, int base, const char* digits) {
  std::size_t n = 0;
  char* end = buf + sizeof buf;
  switch (base) {
    case 10:
      do {
        *--end = static_cast<char>('0' + u % 10);
        u /= 10;
        ++n;
      } while (u != 0);
      return n;
    case 16:
      do {
        *--end = digits[u & 0xF];
        u >>= 4;
        ++n;
      } while (u != 0);
      return n;
    case 8:
      do {
        *--end = static_cast<char>('0' + (u & 7));
        u >>= 3;
        ++n;
      } while (u != 0);
      return n;
    default:
      do {
        *--end = static_cast<char>('0' + (u & 1));
        u >>= 1;
        ++n;
      } while (u != 0);
      return n;
  }
}

}  // namespace

void fmt_integer(std::string& out, std::uint64_t u, bool negative, int base, bool upper,
                 char32_t verb, const Spec& spec) {
  // The zero flag asks for leading zero digits up to the width, after the sign; an explicit
  // precision wins over it and the field is then padded with spaces.
  std::size_t min_digits = 0;
  if (spec.has_prec) {
    min_digits = static_cast<std::size_t>(spec.prec);
    if (min_digits == 0 && u == 0) {  // "%.0d" with 0: padding alone
      if (spec.has_width) out.append(static_cast<std::size_t>(spec.width), ' ');
      return;
    }
  } else if (spec.zero && spec.has_width && !spec.minus) {
    min_digits = static_cast<std::size_t>(spec.width);
    if ((negative || spec.plus || spec.space) && min_digits > 0) --min_digits;
  }

  const char* digits = upper ? kUpperDigits : kLowerDigits;
  char buf[64];
  const std::size_t n = to_digits(buf, u, base, digits);
  const char* first = buf + sizeof buf - n;
  const std::size_t zeros = min_digits > n ? min_digits - n : 0;

  char head[6];  // sign, "0o", and "0x" or "0b" or "0"
  std::size_t h = 0;
  if (negative) {
    head[h++] = '-';
  } else if (spec.plus) {
    head[h++] = '+';
  } else if (spec.space) {
    head[h++] = ' ';
  }
  if (verb == 'O') {
    head[h++] = '0';
    head[h++] = 'o';
  }
  if (spec.sharp) {
    switch (base) {
      case 2:
        head[h++] = '0';
        head[h++] = 'b';
        break;
      case 8:
        if (zeros == 0 && *first != '0') head[h++] = '0';
        break;
      case 16:
        head[h++] = '0';
        head[h++] = digits[16];
        break;
      default:
        break;
    }
  }
  // Everything is ASCII, so the length in bytes is the length in characters.
  const std::size_t len = h + zeros + n;
  const std::size_t width = spec.has_width ? static_cast<std::size_t>(spec.width) : 0;
  const std::size_t fill = width > len ? width - len : 0;
  if (!spec.minus) out.append(fill, ' ');
  out.append(head, h);
  out.append(zeros, '0');
  out.append(first, n);
  if (spec.minus) out.append(fill, ' ');
}

void fmt_char(std::string& out, std::uint64_t bits, const Spec& spec) {
  const std::size_t start = out.size();
  text::append_utf8(out, rune_of(bits));
  pad_field(out, start, spec, true);
}

void fmt_quoted_char(std::string& out, std::uint64_t bits, const Spec& spec) {
  const std::size_t start = out.size();
  const char32_t r = rune_of(bits);
  if (spec.sharp && text::is_print(r)) {  // "%#q": a printable character needs no escape
    out += '\'';
    text::append_utf8(out, r);
    out += '\'';
  } else {
    text::append_quoted_rune(out, r, spec.plus);
  }
  pad_field(out, start, spec, true);
}

void fmt_unicode(std::string& out, std::uint64_t bits, const Spec& spec) {
  const std::size_t start = out.size();
  out += "U+";
  char buf[16];
  std::size_t n = 0;
  std::uint64_t u = bits;
  do {
    buf[sizeof buf - 1 - n++] = kUpperDigits[u & 0xF];
    u >>= 4;
  } while (u != 0);
  std::size_t min_digits = 4;
  if (spec.has_prec && spec.prec > 4) min_digits = static_cast<std::size_t>(spec.prec);
  if (min_digits > n) out.append(min_digits - n, '0');
  out.append(buf + sizeof buf - n, n);
  if (spec.sharp && bits <= text::kMaxRune && text::is_print(static_cast<char32_t>(bits))) {
    out += " '";
    text::append_utf8(out, static_cast<char32_t>(bits));
    out += '\'';
  }
  pad_field(out, start, spec, false);
}

}  // namespace jr::tmpl::detail
