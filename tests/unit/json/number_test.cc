// Number conversion against the correctly rounded reference, over every path: short numbers,
// up to 19 digits with exact powers of ten, and the general case.
#include "json/internal/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

namespace jr::json {
namespace {

// The C library's conversion: correctly rounded, infinite beyond the range.
double reference(const std::string& t) { return std::strtod(t.c_str(), nullptr); }

// Converts t placed at the end of a buffer (no readable bytes beyond it) and followed by a
// comma in a longer one; both must agree with the reference and end where t ends.
void expect_converts(const std::string& t) {
  for (const std::string& buf : {t, t + ",                        "}) {
    double d = -1;
    bool overflow = true;
    const char* end = detail::to_double(buf.data(), buf.data() + buf.size(), d, overflow);
    EXPECT_EQ(end, buf.data() + t.size()) << t;
    double want = reference(t);
    ASSERT_EQ(overflow, std::isinf(want)) << t;
    if (overflow) continue;
    EXPECT_EQ(d, want) << t;
    EXPECT_EQ(std::signbit(d), std::signbit(want)) << t;
    // The short path, where it applies, gives the same.
    double s = -1;
    if (const char* short_end = detail::short_number(buf.data(), buf.data() + buf.size(), s)) {
      EXPECT_EQ(short_end, end) << t;
      EXPECT_EQ(s, want) << t;
      EXPECT_EQ(std::signbit(s), std::signbit(want)) << t;
    }
  }
}

TEST(ToDouble, MatchesTheReferenceOnEveryShape) {
  std::mt19937_64 rng(11);
  auto digits = [&](int n, bool leading_nonzero) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    if (leading_nonzero && s[0] == '0') s[0] = '1';
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string t = rng() % 2 ? "-" : "";
    int int_digits = 1 + static_cast<int>(rng() % (round % 2 ? 9 : 22));
    t += int_digits == 1 ? digits(1, false) : digits(int_digits, true);
    if (rng() % 3) t += "." + digits(1 + static_cast<int>(rng() % (round % 2 ? 9 : 20)), false);
    if (rng() % 3 == 0) {
      t += rng() % 2 ? "e" : "E";
      int sign = static_cast<int>(rng() % 3);
      if (sign) t += sign == 1 ? "+" : "-";
      t += std::to_string(rng() % 330);
    }
    expect_converts(t);
  }
}

TEST(ToDouble, Boundaries) {
  for (std::string t : {"0",
                        "-0",
                        "0.0",
                        "1234567",
                        "12345678",
                        "-1234567.1234567",
                        "1234567.12345678",
                        "0.1234567",
                        "0.12345678",
                        "9007199254740992",
                        "9007199254740993",
                        "9999999999999999999",
                        "18446744073709551615",
                        "18446744073709551616",
                        "1e22",
                        "1e23",
                        "123456789012345678e-22",
                        "0.000000000000000000001",
                        "4.9406564584124654e-324",
                        "2.2250738585072011e-308",
                        "1.7976931348623157e308",
                        "1e-320"}) {
    expect_converts(t);
  }
}

TEST(ToDouble, RangeEnds) {
  double d;
  bool overflow = false;
  std::string big = "1.8e308";
  detail::to_double(big.data(), big.data() + big.size(), d, overflow);
  EXPECT_TRUE(overflow);
  std::string tiny = "-1e-400";
  detail::to_double(tiny.data(), tiny.data() + tiny.size(), d, overflow);
  EXPECT_FALSE(overflow);
  EXPECT_EQ(d, 0.0);
  EXPECT_TRUE(std::signbit(d));
}

}  // namespace
}  // namespace jr::json
