// Float and complex verbs: shortest digits, correctly rounded digits with a precision, the
// exponent choice of g, signs, zero padding, the sharp flag, b and x from the bits; and a
// differential check of e, f and g with precisions against the C library.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "support.h"

namespace jr::tmpl::testing {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FmtFloat, ShortestDigitsWithoutPrecision) {
  const Doc& d = doc();
  expect_formats({
      {"%v %v %v", {d["n"], d["big"], d["neg"]}, "3 1e+06 -2.5"},
      {"%v %v", {F(123456), F(1234567)}, "123456 1.234567e+06"},
      {"%v %v %v", {F(0.0001), F(0.00001), F(0.000123)}, "0.0001 1e-05 0.000123"},
      {"%v %v", {F(-0.0), F(0)}, "-0 0"},
      {"%v %v", {F(5e-324), F(1.7976931348623157e308)}, "5e-324 1.7976931348623157e+308"},
      {"%v", {F(0.1)}, "0.1"},
      {"%g %g %G", {F(1e6), F(100000), F(1e-7)}, "1e+06 100000 1E-07"},
      {"%g", {F(1e21)}, "1e+21"},
      {"%+v %+g", {F(3), F(3)}, "3 +3"},  // plus is dropped for v only
  });
}

TEST(FmtFloat, CorrectlyRoundedWithPrecision) {
  expect_formats({
      {"%e %E", {F(1e6), F(1e6)}, "1.000000e+06 1.000000E+06"},
      {"%f %F", {F(2.5), F(2.5)}, "2.500000 2.500000"},
      {"%.0f %.0f %.0f %.0f", {F(0.5), F(1.5), F(2.5), F(3.5)}, "0 2 2 4"},
      {"%.1f %.1f", {F(0.25), F(0.35)}, "0.2 0.3"},  // 0.35 is below its decimal text
      {"%.2f %.3g", {F(1.005), F(2.675)}, "1.00 2.67"},
      {"%.0e %.0e", {F(25), F(35)}, "2e+01 4e+01"},
      {"%.17g %.20f", {F(0.1), F(0.1)}, "0.10000000000000001 0.10000000000000000555"},
      {"%.3g %.3g %.3g", {F(3.14159), F(1234), F(1e-5)}, "3.14 1.23e+03 1e-05"},
      {"%.3g %.3g", {F(100), F(0.0001234)}, "100 0.000123"},
      {"%.0g %.1g", {F(123), F(0.5)}, "1e+02 0.5"},
      {"%.2v", {F(3.14159)}, "3.1"},
      {"%e %e", {F(0), F(1e-300)}, "0.000000e+00 1.000000e-300"},
      {"%.3e", {F(1e100)}, "1.000e+100"},
      {"%10.3e|%-10.2f|", {F(3.14159), F(3.14159)}, " 3.142e+00|3.14      |"},
  });
}

TEST(FmtFloat, SignsZeroPaddingAndSharp) {
  expect_formats({
      {"%+.1f % .1f %+ .1f", {F(2.5), F(2.5), F(2.5)}, "+2.5  2.5 +2.5"},
      {"%.2f %.1e", {F(-0.0), F(-0.0)}, "-0.00 -0.0e+00"},
      {"%08.2f %08.2f", {F(-3.14159), F(3.14159)}, "-0003.14 00003.14"},
      {"%+08.2f % 08.2f", {F(3.14159), F(3.14159)}, "+0003.14  0003.14"},
      {"%-08.2f|", {F(3.14159)}, "3.14    |"},
      {"%06v %010e", {F(-1.5), F(1)}, "-001.5 1.000000e+00"},
      {"%#.0f %#.0e", {F(3), F(3)}, "3. 3.e+00"},
      {"%#g %#g %#g", {F(1), F(0), F(0.0001)}, "1.00000 0.00000 0.000100000"},
      {"%#g %#g", {F(1e6), F(123456789)}, "1.00000e+06 1.23456789e+08"},
      {"%#.3g %#.2g %#.0g", {F(1), F(100), F(1)}, "1.00 1.0e+02 1."},
      {"%#v", {F(1)}, "1"},
      {"%#b", {F(1)}, "4503599627370496p-52"},
  });
}

TEST(FmtFloat, InfinitiesAndNaN) {
  expect_formats({
      {"%v %f %e", {F(kInf), F(-kInf), F(kInf)}, "+Inf -Inf +Inf"},
      {"% f %+f", {F(kInf), F(kInf)}, " Inf +Inf"},
      {"%v %+f % f", {F(kNaN), F(kNaN), F(kNaN)}, "NaN +NaN  NaN"},
      {"%06f|%-6v|", {F(kInf), F(kNaN)}, "  +Inf|NaN   |"},
      {"%v", {C(kInf, kNaN)}, "(+Inf+NaNi)"},
  });
}

TEST(FmtFloat, BinaryAndHexFromTheBits) {
  expect_formats({
      {"%b %b %b", {F(1), F(0), F(5e-324)}, "4503599627370496p-52 0p-1074 1p-1074"},
      {"%b %b", {F(-2), F(std::ldexp(1.0, 60))}, "-4503599627370496p-51 4503599627370496p+8"},
      {"%x %x %X", {F(1), F(1.5), F(1.5)}, "0x1p+00 0x1.8p+00 0X1.8P+00"},
      {"%x %x %x", {F(0), F(-1), F(1024)}, "0x0p+00 -0x1p+00 0x1p+10"},
      {"%x %x", {F(5e-324), F(0.1)}, "0x1p-1074 0x1.999999999999ap-04"},
      {"%.0x %.0x %.0x", {F(1.5), F(2.5), F(1.0)}, "0x1p+01 0x1p+01 0x1p+00"},
      {"%.3x %.1x", {F(1.0 / 3), F(1)}, "0x1.555p-02 0x1.0p+00"},
      {"%.1x %.1x", {F(1.03125), F(1.09375)}, "0x1.0p+00 0x1.2p+00"},  // ties to even
      {"%.0x", {F(1.9999999999999998)}, "0x1p+01"},
      {"%.15x", {F(1)}, "0x1.000000000000000p+00"},
      {"%+x %10x|", {F(1), F(1)}, "+0x1p+00    0x1p+00|"},
  });
}

TEST(FmtFloat, ComplexPartsByTheFloatRules) {
  expect_formats({
      {"%v %v", {C(1, 2), C(1, -2)}, "(1+2i) (1-2i)"},
      {"%v", {C(0, -0.0)}, "(0-0i)"},
      {"%.1f|%5.1f", {C(1, 2), C(1, 2)}, "(1.0+2.0i)|(  1.0 +2.0i)"},
      {"%+v %+.1f", {C(1, 2), C(1, 2)}, "(1+2i) (+1.0+2.0i)"},
      {"%e", {C(1e6, 0)}, "(1.000000e+06+0.000000e+00i)"},
      {"%x", {C(1, 1)}, "(0x1p+00+0x1p+00i)"},
      {"%d", {C(1, 2)}, "%!d(complex128=(1+2i))"},
      {"%T %#v", {C(1, 2), C(1, 2)}, "complex128 (1+2i)"},
  });
}

TEST(FmtFloat, OtherVerbsAreBad) {
  const Doc& d = doc();
  expect_formats({
      {"%d", {d["n"]}, "%!d(float64=3)"},
      {"%#d", {d["n"]}, "%!d(float64=3.00000)"},
      {"%+5d", {d["n"]}, "%!d(float64=   +3)"},
      {"%s %t %c %q",
       {d["big"], F(1), F(1), F(1)},
       "%!s(float64=1e+06) %!t(float64=1) %!c(float64=1) %!q(float64=1)"},
  });
}

// Random doubles over the whole range: random bit patterns and values of moderate size.
std::vector<double> random_doubles(std::size_t n) {
  std::mt19937_64 rng(20240611);
  std::vector<double> out;
  std::uniform_real_distribution<double> unit(-1, 1);
  std::uniform_int_distribution<int> exp(-30, 30);
  while (out.size() < n) {
    double d;
    const std::uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) out.push_back(d);
    out.push_back(unit(rng) * std::pow(10.0, exp(rng)));
    out.push_back(std::round(unit(rng) * 1e6) / 1000);  // ties at the last digits
  }
  return out;
}

TEST(FmtFloat, EFAndGWithPrecisionMatchTheCLibrary) {
  const char* const kFlags[] = {"", "+", " ", "-", "0", "#", "+0", "-#", " 0#"};
  const char kVerbs[] = {'e', 'E', 'f', 'g', 'G'};
  const int kPrecisions[] = {0, 1, 2, 3, 5, 6, 10, 16, 17, 25, 40};
  std::mt19937 rng(7);
  int checked = 0;
  for (double v : random_doubles(20000)) {
    const char* flags = kFlags[rng() % std::size(kFlags)];
    const char verb = kVerbs[rng() % std::size(kVerbs)];
    const int prec = kPrecisions[rng() % std::size(kPrecisions)];
    const int width = static_cast<int>(rng() % 3 == 0 ? rng() % 30 : 0);
    if (verb == 'f' && std::fabs(v) > 1e30) continue;  // keep texts short
    char spec[32];
    std::snprintf(spec, sizeof spec, "%%%s%d.%d%c", flags, width, prec, verb);
    char want[512];
    std::snprintf(want, sizeof want, spec, v);
    ASSERT_EQ(fmt(spec, {F(v)}), want) << spec << " with " << std::hexfloat << v;
    ++checked;
  }
  EXPECT_GT(checked, 15000);
}

// Fixed notation with precisions up to 10 is computed from the bits while the scaled value
// fits in 64 bits: at the edges of that it agrees with the C library. The values: zeros and
// ties at the point; ties and near-ties at a later digit; around 2^52 and 2^53; around 2^64,
// also once scaled by a power of ten; subnormals and tiny values down to 2^-101; products
// that the doubles round to whole numbers.
TEST(FmtFloat, FixedAtTheEdgesOfTheExactPathMatchesTheCLibrary) {
  // clang-format off
  const double kValues[] = {
      0, -0.0, 0.5, 1.5, 2.5, 3.5, 13.5, 3.25, 0.1,
      0.125, 0.375, 1.005, 0.005, 0.015, 9.995, 999.995,
      0.0049999999999999992, 0x1.0000000000001p-3, 0x1.fffffffffffffp-4,
      4503599627370495.5, 4503599627370496.0, 9007199254740991.0, 9007199254740992.0,
      9007199254740993.0, 123456789.123456789,
      1.8446744073709550e19, 1.8446744073709552e19, 3.6893488147419103e19,
      184467440737095.5, 184467440737095.51, 1.8446744073709551e17, 1e9, 1e10,
      4.9406564584124654e-324, 2.2250738585072014e-308, 1e-10, 5e-11, 4.9999999999999996e-11,
      0.99999999995, 0x1p-99, 0x1p-100, 0x1p-101,
      // Scaled products that round to whole numbers without being whole, and whole ones
      // right below and at 2^52 once scaled.
      0.29, 1.15, 8.675, 0.7, 45035996.27370495, 45035996.27370496, 4503599.627370496,
  };
  // clang-format on
  const int kPrecisions[] = {0, 1, 2, 3, 6, 9, 10, 11};
  for (double v : kValues) {
    for (double s : {v, -v}) {
      for (int prec : kPrecisions) {
        char spec[16];
        std::snprintf(spec, sizeof spec, "%%.%df", prec);
        char want[512];
        std::snprintf(want, sizeof want, spec, s);
        ASSERT_EQ(fmt(spec, {F(s)}), want) << spec << " with " << std::hexfloat << s;
      }
    }
  }
}

// %x agrees with the C library's %a for normal numbers, up to notation: C writes a single
// exponent digit where we write two, and leaves a mantissa that rounded up to 2 as "0x2.00p"
// where we renormalize to "0x1.00p" and the next exponent. Both round half to even.
TEST(FmtFloat, HexMatchesTheCLibraryForNormalNumbers) {
  auto two_digit_exponent = [](std::string s) {
    const std::size_t lead = s.find('x') + 1;
    const std::size_t p = s.find('p');
    int exp = std::stoi(s.substr(p + 1));
    if (s[lead] == '2') {
      s[lead] = '1';
      ++exp;
    }
    char tail[16];
    std::snprintf(tail, sizeof tail, "p%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return s.substr(0, p) + tail;
  };
  std::mt19937 rng(11);
  int checked = 0;
  for (double v : random_doubles(4000)) {
    if (!std::isnormal(v)) continue;
    const int prec = static_cast<int>(rng() % 16) - 1;  // -1: no precision
    char spec[16];
    char cspec[16];
    if (prec < 0) {
      std::snprintf(spec, sizeof spec, "%%x");
      std::snprintf(cspec, sizeof cspec, "%%a");
    } else {
      std::snprintf(spec, sizeof spec, "%%.%dx", prec);
      std::snprintf(cspec, sizeof cspec, "%%.%da", prec);
    }
    char want[64];
    std::snprintf(want, sizeof want, cspec, v);
    ASSERT_EQ(fmt(spec, {F(v)}), two_digit_exponent(want)) << spec << " " << std::hexfloat << v;
    ++checked;
  }
  EXPECT_GT(checked, 3000);
}

TEST(FmtFloat, ShortestDigitsReadBackAndMatchTheNumberText) {
  for (double v : random_doubles(2000)) {
    const std::string g = fmt("%v", {F(v)});
    EXPECT_EQ(std::strtod(g.c_str(), nullptr), v) << g;
    std::string printed;
    json::print_number(printed, v);
    EXPECT_EQ(g, printed);
  }
}

}  // namespace
}  // namespace jr::tmpl::testing
