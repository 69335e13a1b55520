// String verbs: text with precision and padding, the three quoting forms, hex bytes.
#include <random>

#include "support.h"
#include "text/text.h"

namespace jr::tmpl::testing {
namespace {

TEST(FmtString, TextPrecisionAndPadding) {
  const Doc& d = doc();
  expect_formats({
      {"%s %v", {S("hello"), d["word"]}, "hello h\xc3\xa9llo"},
      {"%.2s", {d["word"]}, "h\xc3\xa9"},
      {"%5.1s|", {S("hello")}, "    h|"},
      {"%05s", {S("ab")}, "000ab"},
      {"%-5s|", {S("ab")}, "ab   |"},
      {"%.0s|%3s|", {S("abc"), S("")}, "|   |"},
      {"%.1s", {S("\xff\xfe")}, "\xff"},
      {"%d", {S("x")}, "%!d(string=x)"},
      {"%.2d", {S("hello")}, "%!d(string=he)"},
  });
}

TEST(FmtString, Quoting) {
  expect_formats({
      {"%q", {S("a\n\"b\\")}, "\"a\\n\\\"b\\\\\""},
      {"%q", {S("\a\b\f\r\t\v\x01\x7f")}, "\"\\a\\b\\f\\r\\t\\v\\x01\\x7f\""},
      {"%q",
       {S("\xff"
          "a\xe2\x82")},
       "\"\\xffa\\xe2\\x82\""},
      {"%q %+q", {S("\xc3\xa9"), S("\xc3\xa9")}, "\"\xc3\xa9\" \"\\u00e9\""},
      {"%+q", {S("\xf0\x9f\x98\x80")}, "\"\\U0001f600\""},
      {"%q", {S("\xe2\x80\xa8\xc2\xa0\xe2\x80\x8b")}, "\"\\u2028\\u00a0\\u200b\""},
      {"%q", {S("'")}, "\"'\""},
      {"%.3q", {S("hello")}, "\"hel\""},
      {"%8q|%-8q|", {S("a"), S("a")}, "     \"a\"|\"a\"     |"},
      {"%#q", {S("a\"b")}, "`a\"b`"},
      {"%#q", {S("a\tb\xc3\xa9")}, "`a\tb\xc3\xa9`"},
      {"%#q", {S("a`b")}, "\"a`b\""},
      {"%#q", {S("a\nb")}, "\"a\\nb\""},
      {"%#q", {S("\x7f")}, "\"\\x7f\""},
      {"%#q", {S("\xff")}, "\"\\xff\""},
      {"%#q", {S("\xef\xbb\xbf")}, "\"\\ufeff\""},
      {"%#+q", {S("\xc3\xa9")}, "`\xc3\xa9`"},
      {"%#v %#+v", {S("a\"\xc3\xa9"), S("\xc3\xa9")}, "\"a\\\"\xc3\xa9\" \"\xc3\xa9\""},
  });
}

TEST(FmtString, HexBytes) {
  expect_formats({
      {"%x %X", {S("hi\xff"), S("hi\xff")}, "6869ff 6869FF"},
      {"% x", {S("hi")}, "68 69"},
      {"%#x %#X", {S("hi"), S("hi")}, "0x6869 0X6869"},
      {"%# x", {S("hi")}, "0x68 0x69"},
      {"%.1x", {S("hi")}, "68"},
      {"%.0x|", {S("hi")}, "|"},
      {"%x|%5x|%05x", {S(""), S(""), S("a")}, "|     |00061"},
      {"%-7x|", {S("hi")}, "6869   |"},
  });
}

// %q copies runs that need no escape itself; the result must equal the shared quoting of the
// whole text, for any mix of ASCII, controls, multi-byte characters and invalid bytes.
TEST(FmtString, QuotingEqualsTheSharedQuotedForm) {
  const char* const pieces[] = {"a", "Z ", "\"", "\\", "\n", "\x01", "\x7f", "\xc3\xa9",
                                "\xe2\x80\xa8", "\xf0\x9f\x98\x80", "\xff", "\xe2\x82", "\xc0\xaf",
                                "\xed\xa0\x80", "\xef\xbf\xbd", "\t", "`",
                                // Long plain runs, so that escapes fall anywhere in the blocks
                                // of sixteen bytes the copy looks at.
                                "0123456789abcdefghijklm", "The quick brown fox jumps"};
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) s += pieces[rng() % std::size(pieces)];
    std::string plain;
    text::append_quoted(plain, s);
    std::string ascii;
    text::append_quoted(ascii, s, true);
    ASSERT_EQ(fmt("%q", {S(s)}), plain) << ::testing::PrintToString(s);
    ASSERT_EQ(fmt("%+q", {S(s)}), ascii) << ::testing::PrintToString(s);
  }
}

}  // namespace
}  // namespace jr::tmpl::testing
