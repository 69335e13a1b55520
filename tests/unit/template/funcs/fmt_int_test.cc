// Integer verbs for signed integers and bytes: bases, signs, minimum digits and the zero
// flag, prefixes, characters, quoted characters and code points.
#include <cstdint>
#include <limits>

#include "support.h"

namespace jr::tmpl::testing {
namespace {

// Checks the integer verbs on signed 64-bit values and single bytes, each row giving a format, its
// arguments and the exact text. Negative numbers print as a minus sign and the magnitude in every
// base, not as two's complement bits. The tests go from bases and prefixes to minimum digits, then
// to characters and code points, and end with the verbs integers reject.
TEST(FmtInt, BasesSignsAndPrefixes) {
  // The magnitude of this value, 9223372036854775808, does not fit the signed type, so code that
  // merely negates before printing digits would overflow.
  const auto min = std::numeric_limits<std::int64_t>::min();
  expect_formats({
      {"%d %v", {I(-42), I(7)}, "-42 7"},
      {"%+d %+d", {I(5), I(-5)}, "+5 -5"},
      {"% d", {I(5)}, " 5"},
      {"%x %X %#x %#X", {I(255), I(255), I(255), I(255)}, "ff FF 0xff 0XFF"},
      {"%o %#o %#o %O %#O", {I(8), I(8), I(0), I(8), I(8)}, "10 010 0 0o10 0o010"},
      {"%b %#b", {I(5), I(5)}, "101 0b101"},
      {"%x %b %o", {I(-255), I(-5), I(-8)}, "-ff -101 -10"},
      {"%d %x", {I(min), I(min)}, "-9223372036854775808 -8000000000000000"},
      {"%b", {I(-1)}, "-1"},
      {"%d %x %#v %v", {U8(200), U8(200), U8(98), U8(98)}, "200 c8 0x62 98"},
      {"%#v", {I(-5)}, "-5"},
  });
}

// Precision counts digits alone, so %.3d of -7 is -007, while a zero-filled width counts the sign:
// %05d of -42 is -0042. Zero with precision zero prints no digits, only the padding.
TEST(FmtInt, PrecisionAndZeroFlagGiveMinimumDigits) {
  expect_formats({
      {"%.3d", {I(7)}, "007"},
      {"%.3d", {I(-7)}, "-007"},
      {"%.0d|", {I(0)}, "|"},
      {"%5.0d|", {I(0)}, "     |"},
      {"%05d", {I(-42)}, "-0042"},
      {"%+05d", {I(42)}, "+0042"},
      {"% 05d", {I(42)}, " 0042"},
      {"%08.3d", {I(42)}, "     042"},  // a precision disables the zero flag
      {"%-8.3d|", {I(42)}, "042     |"},
      {"%#08x", {I(255)}, "0x000000ff"},  // the prefix comes on top of the digits
      {"%#.3o", {I(8)}, "010"},
      {"%06x", {U8(171)}, "0000ab"},
      {"%6d|%-6d|", {I(12), I(12)}, "    12|12    |"},
  });
}

// Values that are not valid code points print as U+FFFD under %c and %q, but %U shows the number
// itself, for -1 all 64 bits. %U has at least four digits, so %.2U still gives U+0041, and it pads
// with spaces despite a zero flag.
TEST(FmtInt, CharactersAndCodePoints) {
  expect_formats({
      {"%c", {I(65)}, "A"},
      {"%c", {U8(0xe9)}, "\xc3\xa9"},
      {"%c %c %c", {I(-1), I(0x110000), I(0xD800)}, "\xef\xbf\xbd \xef\xbf\xbd \xef\xbf\xbd"},
      {"%3c|%-3c|%03c", {I(65), I(65), I(65)}, "  A|A  |00A"},
      {"%.0c", {I(65)}, "A"},
      {"%q", {I(65)}, "'A'"},
      {"%q %q %q", {I(39), I(34), I(10)}, "'\\'' '\"' '\\n'"},
      {"%q %+q", {I(0xe9), I(0xe9)}, "'\xc3\xa9' '\\u00e9'"},
      {"%q %+q", {I(0x1F600), I(0x1F600)}, "'\xf0\x9f\x98\x80' '\\U0001f600'"},
      {"%q %q", {I(0x7f), I(0x2028)}, "'\\x7f' '\\u2028'"},
      {"%q", {I(-1)}, "'\xef\xbf\xbd'"},
      {"%#q %#q", {I(39), I(10)}, "''' '\\n'"},
      {"%5q", {I(65)}, "  'A'"},
      {"%U", {I(65)}, "U+0041"},
      {"%#U", {I(65)}, "U+0041 'A'"},
      {"%#U", {I(10)}, "U+000A"},
      {"%#U", {I(0x1F600)}, "U+1F600 '\xf0\x9f\x98\x80'"},
      {"%.6U", {I(65)}, "U+000041"},
      {"%.2U", {I(65)}, "U+0041"},
      {"%08U|%-8U|", {I(65), I(65)}, "  U+0041|U+0041  |"},
      {"%U", {I(-1)}, "U+FFFFFFFFFFFFFFFF"},
      {"%#U", {U8(98)}, "U+0062 'b'"},
  });
}

// Width still applies to the value inside the bad-verb notation: %5s of 5 pads the number, not the
// whole text.
TEST(FmtInt, OtherVerbsAreBad) {
  const Doc& d = doc();
  expect_formats({
      {"%s", {I(5)}, "%!s(int=5)"},
      {"%5s", {I(5)}, "%!s(int=    5)"},
      {"%f %e %t", {I(5), I(5), I(1)}, "%!f(int=5) %!e(int=5) %!t(int=1)"},
      {"%s", {U8(5)}, "%!s(uint8=5)"},
      {"%c", {d["n"]}, "%!c(float64=3)"},
      {"%p %w", {I(1), I(1)}, "%!p(int=1) %!w(int=1)"},
  });
}

}  // namespace
}  // namespace jr::tmpl::testing
