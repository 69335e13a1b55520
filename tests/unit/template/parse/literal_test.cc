/*
 * Checks how the literals of a template are turned into values: numbers, complex pairs, character
 * constants and quoted strings. Number results are written as a kind and a value, or as "error"
 * and the message, so that one table can mix successes and failures. The caller of the reader
 * names the form of the text, and each form has its own table here. Strings go through a separate
 * reader and are compared directly.
 */
#include "template/parse/literal.h"

#include <gtest/gtest.h>

#include <string>

namespace jr::tmpl::detail {
namespace {

// std::to_string writes six decimals, so floating values are compared only to that precision:
// 1e-400 shows as 0.000000.
std::string describe(const Result<Number>& r) {
  if (!r) return "error " + r.error().text;
  const Number& n = *r;
  switch (n.kind) {
    case Number::Kind::integer:
      return "int " + std::to_string(n.i);
    case Number::Kind::floating:
      return "float " + std::to_string(n.f);
    case Number::Kind::complex:
      return "complex " + std::to_string(n.f) + " " + std::to_string(n.imag);
    // An integer that fits only in 64 unsigned bits is a successful result of this kind, not an
    // error, so it has no value to print.
    case Number::Kind::too_big:
      return "too big";
  }
  return "?";
}

struct Case {
  const char* text;
  const char* want;
};

// A leading 0 means octal, so 017 is 1*8+7 = 15, and 08 fails because 8 is no octal digit; with an
// "i" after it the digits are read as decimal, so 08i is 8. Hexadecimal floats need a p exponent:
// 0x1.8p1 is 1.5*2 = 3, while 0x1.8 is refused. The integer limits are tried on both sides:
// 9223372036854775807 is the largest int, the next value is "too big", and a value past the
// unsigned range is an error.
TEST(Literal, NumberReadings) {
  const Case cases[] = {
      {"42", "int 42"},
      {"-7", "int -7"},
      {"+7", "int 7"},
      {"-0", "int 0"},
      {"0", "int 0"},
      {"0x1F", "int 31"},
      {"0X1f", "int 31"},
      {"0x1E", "int 30"},  // hexadecimal digits E are no exponent
      {"017", "int 15"},
      {"0o17", "int 15"},
      {"0O17", "int 15"},
      {"0b101", "int 5"},
      {"0B101", "int 5"},
      {"1_000", "int 1000"},
      {"0x_1F", "int 31"},
      {"0_7", "int 7"},
      {"9223372036854775807", "int 9223372036854775807"},
      {"-9223372036854775808", "int -9223372036854775808"},
      // Only the unsigned reading succeeds: an error when executed.
      {"9223372036854775808", "too big"},
      {"18446744073709551615", "too big"},
      {"0xFFFFFFFFFFFFFFFF", "too big"},
      {"1.5", "float 1.500000"},
      {"1e3", "float 1000.000000"},
      {"1E3", "float 1000.000000"},
      {"-1.5e+2", "float -150.000000"},
      {".5", "float 0.500000"},
      {"1.", "float 1.000000"},
      {"1_0.5", "float 10.500000"},
      {"0x1p4", "float 16.000000"},
      {"0X1P-2", "float 0.250000"},
      {"0x1.8p1", "float 3.000000"},
      {"-0x1E", "float -30.000000"},  // reads as an integer, but does not begin with "0x"
      {"1e-400", "float 0.000000"},   // underflow is no error
      {"2i", "complex 0.000000 2.000000"},
      {"1.5i", "complex 0.000000 1.500000"},
      {"0x1p4i", "complex 0.000000 16.000000"},
      {"08i", "complex 0.000000 8.000000"},
      {"0i", "complex 0.000000 0.000000"},
      {"99999999999999999999", "error integer overflow: \"99999999999999999999\""},
      {"08", "error integer overflow: \"08\""},
      {"0x", "error illegal number syntax: \"0x\""},
      {"1__0", "error illegal number syntax: \"1__0\""},
      {"1_", "error illegal number syntax: \"1_\""},
      {"_1", "error illegal number syntax: \"_1\""},
      {"1e400", "error illegal number syntax: \"1e400\""},
      {"1e", "error illegal number syntax: \"1e\""},
      {"0x1.8", "error illegal number syntax: \"0x1.8\""},
      {"0x1p", "error illegal number syntax: \"0x1p\""},
      {"0x10i", "error illegal number syntax: \"0x10i\""},
      {"+", "error illegal number syntax: \"+\""},
      {"-", "error illegal number syntax: \"-\""},
      {".", "error illegal number syntax: \".\""},
      {"+i", "error illegal number syntax: \"+i\""},
      {"1.2.3", "error illegal number syntax: \"1.2.3\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(read_number(c.text, NumberForm::plain)), c.want) << c.text;
  }
}

// The text is a real part, a sign and an imaginary part ending in "i". Both parts are read as
// floating values, so -1.5e1+0x1p1i gives -15 and 2. An "i" on the first part, a missing digit
// before the last "i" or an overflow in one part fails the whole text, and the message quotes all
// of it.
TEST(Literal, ComplexReadings) {
  const Case cases[] = {
      {"1+2i", "complex 1.000000 2.000000"},
      {"1-2i", "complex 1.000000 -2.000000"},
      {"-1.5e1+0x1p1i", "complex -15.000000 2.000000"},
      {"1_0+.5i", "complex 10.000000 0.500000"},
      {"1i+2i", "error illegal number syntax: \"1i+2i\""},
      {"0o7+1i", "error illegal number syntax: \"0o7+1i\""},
      {"1e400+1i", "error illegal number syntax: \"1e400+1i\""},
      {"1+i", "error illegal number syntax: \"1+i\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(read_number(c.text, NumberForm::complex)), c.want) << c.text;
  }
}

// The value is the code point. Octal escapes stop at one byte: \377 is 3*64+7*8+7 = 255, and \400
// would be 256. Surrogates and values above U+10FFFF are refused, and a raw byte that is not UTF-8
// reads as U+FFFD, 65533. A bad escape gives "invalid syntax", while a second character after a
// good one is "malformed".
TEST(Literal, CharacterReadings) {
  const Case cases[] = {
      {"'a'", "int 97"},
      {"'é'", "int 233"},
      {"'\\n'", "int 10"},
      {"'\\''", "int 39"},
      {"'\"'", "int 34"},
      {"'\\\\'", "int 92"},
      {"'\\x41'", "int 65"},
      {"'\\101'", "int 65"},
      {"'\\377'", "int 255"},
      {"'\\u00e9'", "int 233"},
      {"'\\U0001F600'", "int 128512"},
      {"'\xff'", "int 65533"},
      {"'\\\"'", "error invalid syntax"},
      {"''", "error invalid syntax"},
      {"'\\400'", "error invalid syntax"},
      {"'\\uD800'", "error invalid syntax"},
      {"'\\U00110000'", "error invalid syntax"},
      {"'\\x4'", "error invalid syntax"},
      {"'\\q'", "error invalid syntax"},
      {"'ab'", "error malformed character constant: 'ab'"},
      {"'\\na'", "error malformed character constant: '\\na'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(read_number(c.text, NumberForm::character)), c.want) << c.text;
  }
}

// Quoted and raw strings differ in two ways here: a raw string keeps backslashes and invalid bytes
// as they are, and it drops carriage returns. A single quote may be escaped in a character
// constant but not in a string, and the reverse holds for a double quote.
TEST(Literal, Strings) {
  const Case cases[] = {
      {"\"\"", ""},
      {"\"a\\tb\\\\c\\\"\"", "a\tb\\c\""},
      {"\"\\a\\b\\f\\n\\r\\v\"", "\a\b\f\n\r\v"},
      {"\"\\x41\\101\\u00e9\\U0001F600\"", "AAé😀"},
      {"\"\\xff\\377\"", "\xff\xff"},  // byte escapes stay single bytes
      {"\"é\xff\"", "é\xEF\xBF\xBD"},  // invalid UTF-8 reads as U+FFFD
      {"`a\r\nb`", "a\nb"},
      {"`\\n\xff`", "\\n\xff"},
      {"\"\\'\"", "error"},
      {"\"\\8\"", "error"},
      {"\"\\uD800\"", "error"},
      {"\"\\U00110000\"", "error"},
      {"\"\\xg0\"", "error"},
      {"\"\\400\"", "error"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = read_string(c.text);
    // "error" marks a case that must fail, so no case can expect that word as its value.
    if (std::string_view(c.want) == "error") {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().text, "invalid syntax");
    } else {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace jr::tmpl::detail
