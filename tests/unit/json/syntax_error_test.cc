// The texts of syntax errors: the offending byte, written by the table.
#include "json/internal/syntax_error.h"

#include <gtest/gtest.h>

#include <string>

#include "json/value.h"

namespace jr::json {
namespace {

std::string error_of(std::string_view body) {
  auto doc = decode(body);
  return doc ? "<decoded>" : doc.error().text;
}

// The offending byte as the error writes it, per row of the rendering table.
struct Rendering {
  unsigned char byte;
  std::string written;
};

class OffendingByte : public testing::TestWithParam<Rendering> {};

TEST_P(OffendingByte, IsWrittenByTheTable) {
  std::string out;
  detail::append_offending(out, GetParam().byte);
  EXPECT_EQ(out, GetParam().written) << int(GetParam().byte);
  // And the same reaches the error text, at the top where a value must begin (bytes that
  // could begin a value are not rendered through this path).
  std::string body(1, static_cast<char>(GetParam().byte));
  if (std::string_view("{[\"-0123456789tfn \t\r\n").find(body[0]) == std::string_view::npos) {
    EXPECT_EQ(error_of(body),
              "invalid character '" + GetParam().written + "' looking for beginning of value");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OffendingByte,
    testing::Values(Rendering{'\'', "\\'"}, Rendering{'"', "\""}, Rendering{'\\', "\\\\"},
                    Rendering{0x07, "\\a"}, Rendering{0x08, "\\b"}, Rendering{0x0C, "\\f"},
                    Rendering{0x0A, "\\n"}, Rendering{0x0D, "\\r"}, Rendering{0x09, "\\t"},
                    Rendering{0x0B, "\\v"}, Rendering{0x00, "\\x00"}, Rendering{0x1F, "\\x1f"},
                    Rendering{0x7F, "\\x7f"}, Rendering{0x80, "\\u0080"},
                    Rendering{0x9B, "\\u009b"}, Rendering{0xA0, "\\u00a0"},
                    Rendering{0xAD, "\\u00ad"}, Rendering{0x20, " "}, Rendering{'~', "~"},
                    Rendering{'x', "x"}, Rendering{0xA1, "\xC2\xA1"}, Rendering{0xAC, "\xC2\xAC"},
                    Rendering{0xAE, "\xC2\xAE"}, Rendering{0xEF, "\xC3\xAF"},
                    Rendering{0xFF, "\xC3\xBF"}));

TEST(SyntaxError, ByteOrderMarkNamesTheLetterIWithDiaeresis) {
  EXPECT_EQ(error_of("\xEF\xBB\xBF{}"),
            "invalid character '\xC3\xAF' looking for beginning of value");
}

TEST(SyntaxError, SingleQuotedStringNamesTheEscapedQuote) {
  EXPECT_EQ(error_of("'a'"), "invalid character '\\'' looking for beginning of value");
}

TEST(SyntaxErrorText, LiteralContextNamesTheLetter) {
  EXPECT_EQ(detail::syntax_error('x', detail::Context::literal, "null", 'u').text,
            "invalid character 'x' in literal null (expecting 'u')");
  EXPECT_EQ(detail::syntax_error(' ', detail::Context::end_of_input).text,
            "unexpected end of JSON input");
}

}  // namespace
}  // namespace jr::json
