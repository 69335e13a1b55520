#include "cli/integer.h"

#include <gtest/gtest.h>

namespace jr::cli::detail {
namespace {

TEST(ParseInt, AcceptsEverySyntax) {
  struct Case {
    std::string_view text;
    std::int64_t want;
  } cases[] = {
      {"0", 0},
      {"28080", 28080},
      {"+8080", 8080},
      {"-1", -1},
      {"-0", 0},
      {"0x1F90", 8080},
      {"0X1f90", 8080},
      {"-0x10", -16},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"0B101", 5},
      {"010", 8},
      {"00", 0},
      {"0777", 511},
      {"28_080", 28080},
      {"0x_1F_90", 8080},
      {"0_10", 8},
      {"0b_1_0", 2},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
      {"-0x8000000000000000", INT64_MIN},
      {"0777777777777777777777", INT64_MAX},
  };
  for (const auto& c : cases) {
    auto got = parse_int(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseInt, RejectsBadSyntaxAndRange) {
  struct Case {
    std::string_view text, error;
  } cases[] = {
      {"", "parse error"},
      {"+", "parse error"},
      {"-", "parse error"},
      {"+-1", "parse error"},
      {" 1", "parse error"},
      {"1 ", "parse error"},
      {"08080", "parse error"},
      {"09", "parse error"},
      {"0x", "parse error"},
      {"0o", "parse error"},
      {"0b", "parse error"},
      {"0b2", "parse error"},
      {"0xg", "parse error"},
      {"0x_", "parse error"},
      {"_28080", "parse error"},
      {"28080_", "parse error"},
      {"28__080", "parse error"},
      {"0x__1", "parse error"},
      {"0_", "parse error"},
      {"-_1", "parse error"},
      {"1.5", "parse error"},
      {"1e3", "parse error"},
      {"abc", "parse error"},
      {"\xff", "parse error"},
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"99999999999999999999", "value out of range"},
      {"0x10000000000000000", "value out of range"},
      {"99999999999999999999999999999999999999999999999999", "value out of range"},
      // Bad syntax anywhere wins over an overflow seen earlier.
      {"99999999999999999999x", "parse error"},
  };
  for (const auto& c : cases) {
    auto got = parse_int(c.text);
    ASSERT_FALSE(got.ok()) << c.text << " gave " << *got;
    EXPECT_EQ(got.error().text, c.error) << c.text;
  }
}

}  // namespace
}  // namespace jr::cli::detail
