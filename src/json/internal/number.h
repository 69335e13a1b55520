// Conversion of a validated JSON number to the nearest double.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "json/internal/scan.h"

namespace jr::json::detail {

// Powers of ten that doubles and 64-bit integers hold exactly.
inline constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr std::uint64_t kIntPowers[] = {1,      10,      100,      1000,     10000,
                                               100000, 1000000, 10000000, 100000000};

// Reads the number that starts at p (valid by the grammar, ending at e or at the first byte
// that is not part of it) and returns the end of its text. Sets d to the double nearest to it
// (ties to even); a value too small for a double becomes zero of the number's sign. Sets
// overflow, leaving d unspecified, when the nearest double would be infinite.
const char* to_double(const char* p, const char* e, double& d, bool& overflow);

// The common short numbers, converted with few branches from one window of 16 bytes, ending
// inside it, without exponent: at most 8 integer digits and an optional fraction of at most 8
// digits, 14 in all, or an integer of up to 15 digits; 24 readable bytes after any sign.
// Returns the end of its text, or nullptr for any other number (for to_double then), and also
// where the text at p breaks the grammar (a sign or point without digits after it), which
// callers that have not validated must tell apart themselves.
[[gnu::always_inline]] inline const char* short_number(const char* p, const char* e, double& d) {
  bool negative = *p == '-';
  p += negative;
  if (e - p < 24) return nullptr;
  std::uint32_t non_digits = non_digit_mask16(p);
  if (non_digits & 1) return nullptr;
  int whole = *p == '0' ? 1 : std::countr_zero(non_digits);
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if (whole <= 8) {
    std::uint64_t mantissa = eight_digits(w << (8 * (8 - whole)));
    int end = whole;
    int fraction = 0;
    if (p[whole] == '.') {
      fraction = std::countr_zero(non_digits >> (whole + 1));
      // The fraction must end inside the window (else its length is unknown).
      if (fraction == 0 || fraction > 8 || whole + 1 + fraction >= 16) return nullptr;
      std::memcpy(&w, p + whole + 1, 8);
      mantissa = mantissa * kIntPowers[fraction] + eight_digits(w << (8 * (8 - fraction)));
      end += 1 + fraction;
    }
    if ((p[end] | 0x20) == 'e') return nullptr;
    // Exact in a double, and the power of ten is exact too, so one division rounds correctly.
    double m = static_cast<double>(mantissa);
    d = fraction == 0 ? m : m / kExactPowers[fraction];
    if (negative) d = -d;
    return p + end;
  }
  if (whole >= 16 || p[whole] == '.' || (p[whole] | 0x20) == 'e') return nullptr;
  std::uint64_t rest;
  std::memcpy(&rest, p + 8, 8);
  d = static_cast<double>(eight_digits(w) * kIntPowers[whole - 8] +
                          eight_digits(rest << (8 * (16 - whole))));
  if (negative) d = -d;
  return p + whole;
}

}  // namespace jr::json::detail
