// Float verbs. Decimal digits come from std::to_chars, which gives both the shortest digits
// that read back as the same double and correctly rounded digits for a precision; f with a
// small precision and magnitude, and b and x, are computed from the bits.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "template/funcs/verbs.h"
#include "text/ascii.h"

namespace jr::tmpl::detail {
namespace {

// Digits that fit here are converted on the stack; larger precisions convert in place in out.
constexpr std::size_t kStackChars = 400;
// Room beyond the precision for sign, integer digits (at most 309), point and exponent.
constexpr std::size_t kCharsBeyondPrecision = 330;
// Significant digits that the sharp flag keeps for g without a precision.
constexpr int kSharpDefaultDigits = 6;
// Exponent form for decimal exponents below this or not below the precision (6 if shortest).
constexpr int kMinPlainExponent = -4;
constexpr int kShortestExponentLimit = 6;
constexpr int kMantissaBits = 52;
constexpr int kHexFractionDigits = kMantissaBits / 4;

void append_to_chars(std::string& out, double a, std::chars_format f, int prec) {
  const std::size_t bound = static_cast<std::size_t>(prec) + kCharsBeyondPrecision;
  if (bound <= kStackChars) {
    char buf[kStackChars];
    const auto r = std::to_chars(buf, buf + bound, a, f, prec);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + bound);
  const auto r = std::to_chars(out.data() + at, out.data() + out.size(), a, f, prec);
  out.resize(static_cast<std::size_t>(r.ptr - out.data()));
}

// Precisions the exact integer path below takes: 10^10 times a 53-bit mantissa stays under
// 2^87, so every product and remainder fits in 128 bits.
constexpr int kMaxExactFixedPrecision = 10;

// Fixed notation of a finite a >= 0 with prec fraction digits, for the usual small precisions
// and magnitudes: a is m * 2^e exactly, so a * 10^prec rounded half to even is integer
// arithmetic on m. Writes the digits so that they end right before `end` and returns where
// they start; nullptr, writing nothing, when the precision is larger or the rounded
// a * 10^prec does not fit in 64 bits (std::to_chars handles those). Needs kExactFixedChars
// bytes before `end`.
constexpr std::size_t kExactFixedChars = 32;  // 20 integer digits, a point, 10 fraction digits
char* fixed_exact(char* const end, double a, int prec) {
  if (prec < 0 || prec > kMaxExactFixedPrecision) return nullptr;
  static constexpr std::uint64_t kPow10[kMaxExactFixedPrecision + 1] = {
      1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000};
  using U128 = unsigned __int128;
  const auto bits = std::bit_cast<std::uint64_t>(a);
  const int field = static_cast<int>((bits >> kMantissaBits) & 0x7FF);
  std::uint64_t m = bits & ((std::uint64_t{1} << kMantissaBits) - 1);
  int e = -1074;
  if (field != 0) {
    m |= std::uint64_t{1} << kMantissaBits;
    e = field - 1075;
  }
  const std::uint64_t scale = kPow10[prec];
  std::uint64_t n = 0;
  // Most values come out whole at their precision (13.5 at two digits is 1350). When the
  // rounded product of the doubles is a whole number below 2^52, the exact product is within
  // a quarter of it, so it is also the exact product rounded: no wide arithmetic needed.
  const double product = a * static_cast<double>(scale);
  const auto whole_product = static_cast<std::uint64_t>(product < 0x1p52 ? product : 0);
  if (product < 0x1p52 && static_cast<double>(whole_product) == product) {
    n = whole_product;
  } else if (e >= 0) {
    if (e > 11) return nullptr;  // a >= 2^64
    const U128 v = (static_cast<U128>(m) << e) * scale;
    if ((v >> 64) != 0) return nullptr;
    n = static_cast<std::uint64_t>(v);
  } else {
    const int s = -e;
    const U128 v = static_cast<U128>(m) * scale;  // below 2^87
    if (s < 100) {  // from 2^-100 on, v is below half a unit: rounds to 0
      U128 q = v >> s;
      const U128 r = v - (q << s);
      const U128 half = static_cast<U128>(1) << (s - 1);
      if (r > half || (r == half && (q & 1) != 0)) ++q;
      if ((q >> 64) != 0) return nullptr;
      n = static_cast<std::uint64_t>(q);
    }
  }
  char* p = end;
  std::uint64_t whole = n / scale;
  std::uint64_t frac = n % scale;
  // Two digits at a time.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  auto pair = [&p](std::uint64_t v) {  // v < 100
    p -= 2;
    std::memcpy(p, kPairs + 2 * v, 2);
  };
  int k = prec;
  for (; k >= 2; k -= 2) {
    pair(frac % 100);
    frac /= 100;
  }
  if (k == 1) *--p = static_cast<char>('0' + frac);
  if (prec > 0) *--p = '.';
  for (; whole >= 100; whole /= 100) pair(whole % 100);
  if (whole >= 10) {
    pair(whole);
  } else {
    *--p = static_cast<char>('0' + whole);
  }
  return p;
}

bool append_fixed_exact(std::string& out, double a, int prec) {
  char buf[kExactFixedChars];
  const char* p = fixed_exact(buf + sizeof buf, a, prec);
  if (!p) return false;
  out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
  return true;
}

void append_exponent(std::string& out, char e, int x) {
  out += e;
  out += x < 0 ? '-' : '+';
  unsigned u = static_cast<unsigned>(x < 0 ? -x : x);
  if (u < 10) out += '0';
  char buf[8];
  const auto r = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

// The shortest round-trip digits of a finite a >= 0 in e or plain form, whichever the decimal
// exponent asks for. Built on the stack and appended at once.
void append_shortest(std::string& out, double a) {
  char sci[40];
  const auto r = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific);
  // sci holds "d[.ddd]e±xx": n digits, the first at sci[0], the others from sci[2].
  const auto len = static_cast<std::size_t>(r.ptr - sci);
  const char* mark = static_cast<const char*>(std::memchr(sci, 'e', len));
  const int n = mark == sci + 1 ? 1 : static_cast<int>(mark - sci) - 1;
  int x = 0;
  std::from_chars(mark + 1 + (mark[1] == '+'), r.ptr, x);
  auto digit = [&](int k) { return k == 0 ? sci[0] : sci[k + 1]; };

  char buf[48];  // at most 17 digits, 4 zeros after "0.", a point and an exponent
  char* p = buf;
  if (x < kMinPlainExponent || x >= kShortestExponentLimit) {
    out.append(sci, len);  // already "d.ddde±xx" with at least two exponent digits
    return;
  }
  if (x < 0) {
    *p++ = '0';
    *p++ = '.';
    for (int k = 0; k < -x - 1; ++k) *p++ = '0';
    for (int k = 0; k < n; ++k) *p++ = digit(k);
  } else {
    for (int k = 0; k <= x || k < n; ++k) {
      if (k == x + 1) *p++ = '.';
      *p++ = k < n ? digit(k) : '0';
    }
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
}

// The sharp flag: a decimal point always, and with g zeros up to `digits` significant digits.
void force_point(std::string& out, std::size_t body, int digits) {
  std::size_t exp = out.size();
  bool has_point = false;
  bool nonzero = false;
  for (std::size_t i = body; i < out.size(); ++i) {
    const char c = out[i];
    if (c == 'e' || c == 'E') {
      exp = i;
      break;
    }
    if (c == '.') {
      has_point = true;
      continue;
    }
    if (c != '0') nonzero = true;
    if (nonzero) --digits;
  }
  if (!has_point) {
    if (exp - body == 1 && out[body] == '0') --digits;  // a lone 0 counts once
    out.insert(exp, 1, '.');
    ++exp;
  }
  if (digits > 0) out.insert(exp, static_cast<std::size_t>(digits), '0');
}

void upper_exponent(std::string& out, std::size_t body) {
  for (std::size_t i = body; i < out.size(); ++i) {
    if (out[i] == 'e') out[i] = 'E';
  }
}

// %b: decimal integer mantissa, "p", signed binary exponent.
void append_binary(std::string& out, double a) {
  const auto bits = std::bit_cast<std::uint64_t>(a);
  const int field = static_cast<int>((bits >> kMantissaBits) & 0x7FF);
  std::uint64_t mant = bits & ((std::uint64_t{1} << kMantissaBits) - 1);
  int e = -1074;
  if (field != 0) {
    mant |= std::uint64_t{1} << kMantissaBits;
    e = field - 1075;
  }
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, mant);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
  out += 'p';
  if (e >= 0) out += '+';
  r = std::to_chars(buf, buf + sizeof buf, e);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

// %x: "0x", the leading digit (1, or 0 for zero), the fraction in hex, "p", the exponent.
// Without a precision the fraction is as short as exact; with one it is rounded half to even.
void append_hex(std::string& out, double a, int prec, bool upper) {
  const char* digits = upper ? text::kUpperHexDigits : text::kHexDigits;
  const auto bits = std::bit_cast<std::uint64_t>(a);
  const int field = static_cast<int>((bits >> kMantissaBits) & 0x7FF);
  constexpr std::uint64_t kLead = std::uint64_t{1} << kMantissaBits;
  constexpr std::uint64_t kFraction = kLead - 1;
  std::uint64_t m = bits & kFraction;
  int e = 0;
  if (field != 0) {
    m |= kLead;
    e = field - 1023;
  } else if (m != 0) {  // subnormal: normalize to a leading 1
    e = -1022;
    while ((m & kLead) == 0) {
      m <<= 1;
      --e;
    }
  }
  if (prec >= 0 && prec < kHexFractionDigits) {
    const int shift = kMantissaBits - 4 * prec;
    std::uint64_t q = m >> shift;
    const std::uint64_t rem = m & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rem > half || (rem == half && (q & 1) != 0)) ++q;
    if ((q >> (4 * prec)) >= 2) {  // rounded up to 2.0: renormalize
      q >>= 1;
      ++e;
    }
    m = q << shift;
  }
  out += '0';
  out += upper ? 'X' : 'x';
  out += (m & kLead) != 0 ? '1' : '0';
  std::uint64_t frac = m & kFraction;
  if (prec < 0) {
    if (frac != 0) {
      out += '.';
      while (frac != 0) {
        out += digits[frac >> (kMantissaBits - 4)];
        frac = (frac << 4) & kFraction;
      }
    }
  } else if (prec > 0) {
    out += '.';
    const int exact = prec < kHexFractionDigits ? prec : kHexFractionDigits;
    for (int i = 0; i < exact; ++i) {
      out += digits[frac >> (kMantissaBits - 4)];
      frac = (frac << 4) & kFraction;
    }
    out.append(static_cast<std::size_t>(prec - exact), '0');
  }
  append_exponent(out, upper ? 'P' : 'p', e);
}

}  // namespace

const char* fixed_chars(char* const end, double v, int prec) {
  if (!std::isfinite(v)) return nullptr;
  char* p = fixed_exact(end, std::fabs(v), prec);
  if (p && std::signbit(v)) *--p = '-';
  return p;
}

void fmt_float(std::string& out, double v, char32_t verb, const Spec& spec) {
  const std::size_t start = out.size();
  const bool negative = std::signbit(v);
  if (!std::isfinite(v)) {
    // Infinities always show a sign, NaN only when asked; neither is padded with zeros.
    if (std::isnan(v)) {
      if (spec.plus) {
        out += '+';
      } else if (spec.space) {
        out += ' ';
      }
      out += "NaN";
    } else {
      out += negative ? '-' : (spec.space && !spec.plus) ? ' ' : '+';
      out += "Inf";
    }
    pad_field(out, start, spec, false);
    return;
  }
  if (negative) {
    out += '-';
  } else if (spec.plus) {
    out += '+';
  } else if (spec.space) {
    out += ' ';
  }
  const std::size_t body = out.size();
  const double a = std::fabs(v);
  int sharp_digits = 0;
  bool sharp_applies = true;
  switch (verb) {
    case 'b':
      append_binary(out, a);
      sharp_applies = false;
      break;
    case 'x':
    case 'X':
      append_hex(out, a, spec.has_prec ? spec.prec : -1, verb == 'X');
      sharp_applies = false;
      break;
    case 'e':
    case 'E':
      append_to_chars(out, a, std::chars_format::scientific, spec.has_prec ? spec.prec : 6);
      if (verb == 'E') upper_exponent(out, body);
      break;
    case 'f':
    case 'F': {
      const int prec = spec.has_prec ? spec.prec : 6;
      if (!append_fixed_exact(out, a, prec))
        append_to_chars(out, a, std::chars_format::fixed, prec);
      break;
    }
    default:  // v, g, G
      if (spec.has_prec) {
        append_to_chars(out, a, std::chars_format::general, spec.prec);
        sharp_digits = spec.prec;
      } else {
        append_shortest(out, a);
        sharp_digits = kSharpDefaultDigits;
      }
      if (verb == 'G') upper_exponent(out, body);
      break;
  }
  if (spec.sharp && sharp_applies) force_point(out, body, sharp_digits);
  if (spec.zero && spec.has_width && !spec.minus) {
    // Zeros go between the sign and the digits.
    const std::size_t len = out.size() - start;
    const auto width = static_cast<std::size_t>(spec.width);
    if (width > len) out.insert(body, width - len, '0');
    return;
  }
  pad_field(out, start, spec, false);
}

}  // namespace jr::tmpl::detail
