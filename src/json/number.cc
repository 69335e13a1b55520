#include "json/internal/number.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "json/internal/scan.h"

namespace jr::json::detail {
namespace {

constexpr int kMaxExactPower = 22;
constexpr std::uint64_t kMaxExactMantissa = 1ULL << 53;
constexpr int kMaxMantissaDigits = 19;    // fit in 64 bits
constexpr long kExponentCap = 1'000'000;  // beyond any double either way

// Whether a valid number's text whose conversion is out of range has a magnitude of at least
// one, that is, overflows rather than underflows.
bool magnitude_at_least_one(std::string_view t) {
  std::size_t i = t[0] == '-' ? 1 : 0;
  long lead = 0;  // decimal exponent of the first non-zero digit, before the written exponent
  bool found = false;
  std::size_t j = i;
  for (; j < t.size() && is_digit(t[j]); ++j) {
    if (found) {
      ++lead;
    } else if (t[j] != '0') {
      found = true;
    }
  }
  if (!found && j < t.size() && t[j] == '.') {
    for (++j; j < t.size() && is_digit(t[j]); ++j) {
      --lead;
      if (t[j] != '0') {
        found = true;
        break;
      }
    }
  }
  if (!found) return false;  // zero never is out of range
  long exp = 0;
  std::size_t ep = t.find_first_of("eE");
  if (ep != std::string_view::npos) {
    std::size_t k = ep + 1;
    bool negative = t[k] == '-';
    if (t[k] == '+' || t[k] == '-') ++k;
    for (; k < t.size(); ++k) exp = std::min(exp * 10 + (t[k] - '0'), kExponentCap);
    if (negative) exp = -exp;
  }
  return lead + exp >= 0;
}

// Reads the digits at p into mantissa (which wraps beyond 19 digits; callers count them) and
// returns the first byte after them.
const char* accumulate_digits(const char* p, const char* e, std::uint64_t& mantissa) {
  while (e - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    int n = leading_digits(w);
    if (n == 0) return p;
    // Keep the n digits, moved to the high bytes; the zero bytes below read as leading zeros.
    std::uint64_t digits = n == 8 ? w : w << (8 * (8 - n));
    mantissa = mantissa * kIntPowers[n] + eight_digits(digits);
    p += n;
    if (n < 8) return p;
  }
  for (; p < e && is_digit(*p); ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
  return p;
}

}  // namespace

const char* to_double(const char* p, const char* e, double& d, bool& overflow) {
  // Fast path: at most 19 digits, an exact mantissa and an exact power of ten give the
  // correctly rounded result in one multiplication or division.
  const char* start = p;
  bool negative = *p == '-';
  if (negative) ++p;
  const char* digits_start = p;
  std::uint64_t mantissa = 0;
  p = accumulate_digits(p, e, mantissa);
  long digits = p - digits_start;
  long exp10 = 0;
  if (p < e && *p == '.') {
    const char* frac = ++p;
    p = accumulate_digits(p, e, mantissa);
    exp10 = -(p - frac);
    digits += p - frac;
  }
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    bool exp_negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    long written = 0;
    for (; p < e && is_digit(*p); ++p) written = std::min(written * 10 + (*p - '0'), kExponentCap);
    exp10 += exp_negative ? -written : written;
  }
  overflow = false;
  if (digits <= kMaxMantissaDigits) {
    if (mantissa == 0) {
      d = negative ? -0.0 : 0.0;
      return p;
    }
    if (mantissa <= kMaxExactMantissa && exp10 >= -kMaxExactPower && exp10 <= kMaxExactPower) {
      double m = static_cast<double>(mantissa);
      d = exp10 >= 0 ? m * kExactPowers[exp10] : m / kExactPowers[-exp10];
      if (negative) d = -d;
      return p;
    }
  }
  auto r = std::from_chars(start, p, d);
  if (r.ec == std::errc::result_out_of_range) {
    std::string_view text(start, static_cast<std::size_t>(p - start));
    if (magnitude_at_least_one(text)) {
      overflow = true;
    } else {
      d = negative ? -0.0 : 0.0;
    }
  }
  return p;
}

}  // namespace jr::json::detail
