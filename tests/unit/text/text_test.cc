/*
 * Checks the Unicode text helpers: quoting strings and runes, naming code points, decoding UTF-8
 * and classifying characters. Quoting relies on the other two ideas tested here: printable
 * characters are copied as they are, others are escaped, and bytes that don't decode are escaped
 * one by one.
 */
#include "text/text.h"

#include <gtest/gtest.h>

namespace jr::text {
namespace {

TEST(Quote, Table) {
  struct Case {
    // A `string_view` so that the row starting with a zero byte can give its length of 3; a plain
    // literal would end at that byte.
    std::string_view in;
    const char* want;
  } cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x01\x7f", 3), R"("\x00\x01\x7f")"},
      {"\xc3\xa9", "\"\xc3\xa9\""},  // é printable
      {"\xc2\xa0", R"("\u00a0")"},   // no-break space is not printable
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xff", R"("\xff")"},                         // invalid byte
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // encoded surrogate: three bad bytes
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji printable (So)
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // tag character (Cf)
      {"'", R"("'")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

// With `ascii_only` even a printable `é` is escaped. The four runes are appended without clearing,
// so the expected text is four quoted runes in a row. Only the single quote needs a backslash
// there, and the surrogate 0xD800, which has no valid encoding, becomes U+FFFD.
TEST(Quote, AsciiOnlyAndRunes) {
  std::string out;
  append_quoted(out, "\xc3\xa9x", /*ascii_only=*/true);
  EXPECT_EQ(out, R"("\u00e9x")");
  out.clear();
  append_quoted_rune(out, '\'');
  append_quoted_rune(out, '"');
  append_quoted_rune(out, 0x1F600);
  append_quoted_rune(out, 0xD800);
  EXPECT_EQ(out, "'\\'''\"''\xf0\x9f\x98\x80''\xef\xbf\xbd'");
}

// The number has at least four hex digits and grows as needed; the quoted character follows only
// if it is printable.
TEST(UnicodeName, PrintableAndNot) {
  std::string out;
  append_unicode_name(out, '=');
  out += '|';
  append_unicode_name(out, 0x01);
  out += '|';
  append_unicode_name(out, 0x1F600);
  EXPECT_EQ(out, "U+003D '='|U+0001|U+1F600 '\xf0\x9f\x98\x80'");
}

// A width of 1 lets the caller resume at the very next byte, even when several bytes belong to the
// bad sequence. `\xf4\x90\x80\x80` would be 0x110000, just past the last code point.
TEST(Decode, InvalidSequencesAreOneByte) {
  struct Case {
    std::string_view in;
    char32_t rune;
    std::size_t width;
  } cases[] = {
      {"a", 'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xc0\xaf", kReplacementChar, 1},      // overlong
      {"\xe0\x80\xaf", kReplacementChar, 1},  // overlong
      {"\xed\xa0\x80", kReplacementChar, 1},  // surrogate
      {"\xf4\x90\x80\x80", kReplacementChar, 1},
      {"\xe2\x82", kReplacementChar, 1},  // truncated
      {"\x80", kReplacementChar, 1},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
  };
  for (const auto& c : cases) {
    auto d = decode_utf8(c.in);
    EXPECT_EQ(d.rune, c.rune);
    EXPECT_EQ(d.width, c.width);
  }
  // A correctly encoded U+FFFD is valid input, so the replacement rune alone doesn't prove an
  // error; its width of 3 sets it apart.
  EXPECT_TRUE(valid_utf8("h\xc3\xa9llo \xef\xbf\xbd"));
  EXPECT_FALSE(valid_utf8("\xff"));
}

TEST(Classes, LettersDigitsPrintable) {
  EXPECT_TRUE(is_letter(U'é'));
  EXPECT_TRUE(is_letter(U'ж'));
  EXPECT_FALSE(is_letter('_'));
  EXPECT_TRUE(is_digit(U'٣'));   // Arabic-Indic digit three
  EXPECT_FALSE(is_digit(U'²'));  // superscript two is No, not Nd
  // The ASCII space is the one space that counts as printable here; U+3000 and the zero-width
  // U+200B don't.
  EXPECT_TRUE(is_print(' '));
  EXPECT_FALSE(is_print(0x3000));  // ideographic space
  EXPECT_FALSE(is_print(0x200B));
}

}  // namespace
}  // namespace jr::text
