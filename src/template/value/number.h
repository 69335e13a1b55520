// Conversion of a validated JSON number to the nearest double.
#pragma once

#include <cstdint>
#include <cstring>

#include "template/value/scan.h"

namespace jr::tmpl::detail {

// Powers of ten that doubles and 64-bit integers hold exactly.
inline constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr std::uint64_t kIntPowers[] = {1,      10,      100,      1000,      10000,
                                               100000, 1000000, 10000000, 100000000};

// Reads the number that starts at p (valid by the grammar, ending at e or at the first byte
// that is not part of it) and returns the end of its text. Sets d to the double nearest to it
// (ties to even); a value too small for a double becomes zero of the number's sign. Sets
// overflow, leaving d unspecified, when the nearest double would be infinite.
const char* to_double(const char* p, const char* e, double& d, bool& overflow);

// The common short number, converted with few branches: at most 7 integer digits, an optional
// fraction of at most 7 digits, no exponent, and 24 readable bytes from p. Returns the end of
// its text, or nullptr for any other number (for to_double then).
inline const char* short_number(const char* p, const char* e, double& d) {
  if (e - p < 24) return nullptr;
  bool negative = *p == '-';
  p += negative;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  int n = leading_digits(w);  // at least 1 by the grammar
  if (n == 8) return nullptr;
  std::uint64_t mantissa = eight_digits(w << (8 * (8 - n)));
  p += n;
  int fraction = 0;
  if (*p == '.') {
    ++p;
    std::memcpy(&w, p, 8);
    fraction = leading_digits(w);  // at least 1 by the grammar
    if (fraction == 8) return nullptr;
    mantissa = mantissa * kIntPowers[fraction] + eight_digits(w << (8 * (8 - fraction)));
    p += fraction;
  }
  if (*p == 'e' || *p == 'E') return nullptr;
  // At most 14 digits: exact in a double, and the power of ten is exact too.
  double m = static_cast<double>(mantissa);
  d = fraction == 0 ? m : m / kExactPowers[fraction];
  if (negative) d = -d;
  return p;
}

}  // namespace jr::tmpl::detail
