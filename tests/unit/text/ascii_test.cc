/*
 * Checks the byte-level ASCII helpers: case folding, digit values, hex output and the URI
 * character classes. Where a function takes a single byte, the tests mostly run through all 256
 * values, so that bytes above 0x7F, negative where `char` is signed, are covered too.
 */
#include "text/ascii.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace jr::text {
namespace {

// Only the 52 ASCII letters have a case: the bytes that differ from a letter in bit 0x20 alone
// ("@" and "`", "[" and "{", "\xC0" and "\xE0") stay apart.
TEST(Ascii, FoldsOnlyAsciiLetters) {
  // Bytes outside ASCII must match exactly: in the last row `\xC9` is equal to itself while `t`
  // and `T` fold.
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-length", true},
      {"CHUNKED", "chunked", true},
      {"", "", true},
      {"gzip", "gzip ", false},
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      {"\xC0", "\xE0", false},
      {"\xC9t\xC9", "\xC9T\xC9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(equal_fold(c.a, c.b), c.equal) << c.a << " / " << c.b;
  EXPECT_EQ(ascii_lower("X-Request-ID \xC9"), "x-request-id \xC9");
  EXPECT_EQ(ascii_upper('q'), 'Q');
  EXPECT_EQ(ascii_upper('{'), '{');
}

TEST(Ascii, DigitValues) {
  // The counter is an `int` because a `char` could never reach 256 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    auto ch = static_cast<char>(c);
    // Letters go on past hex up to `z`, which is 35. `G` is 16, so `digit_value` accepts it but
    // `hex_value` gives -1.
    int want = c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'z' ? c - 'a' + 10
               : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                      : -1;
    EXPECT_EQ(digit_value(ch), want) << c;
    EXPECT_EQ(hex_value(ch), want < 16 ? want : -1) << c;
    EXPECT_EQ(is_hex_digit(ch), want >= 0 && want < 16) << c;
  }
}

TEST(Ascii, AppendsHexWithAtLeastTheDigitsAsked) {
  struct Case {
    std::uint64_t v;
    // A minimum that pads with zeros and never cuts: 0x1F600 with 4 asked still gives five digits.
    int min_digits;
    bool upper;
    const char* want;
  } cases[] = {
      {0, 1, false, "0"},
      {0xAB, 1, false, "ab"},
      {5, 2, true, "05"},
      {0x41, 4, true, "0041"},
      {0x1F600, 4, true, "1F600"},
      {UINT64_MAX, 1, false, "ffffffffffffffff"},
      {0, 16, false, "0000000000000000"},
  };
  for (const auto& c : cases) {
    // The leading `<` shows that the function appends and keeps what is already there.
    std::string out = "<";
    append_hex(out, c.v, c.min_digits, c.upper);
    EXPECT_EQ(out, std::string("<") + c.want) << c.want;
  }
}

TEST(Ascii, UriCharacterClasses) {
  // Filled in byte order, so the expected strings must be listed in ASCII order.
  std::string unreserved, sub_delims;
  for (int c = 0; c < 256; ++c) {
    if (is_uri_unreserved(static_cast<char>(c))) unreserved += static_cast<char>(c);
    if (is_uri_sub_delim(static_cast<char>(c))) sub_delims += static_cast<char>(c);
  }
  EXPECT_EQ(unreserved, "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
  EXPECT_EQ(sub_delims, "!$&'()*+,;=");
}

}  // namespace
}  // namespace jr::text
