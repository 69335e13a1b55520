// Validation: every error context, the end-of-input rule and the nesting limit.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json/value.h"

namespace jr::json {
namespace {

std::string error_of(std::string_view body) {
  auto doc = decode(body);
  return doc ? "<decoded>" : doc.error().text;
}

struct Case {
  std::string body;
  std::string error;
};

class SyntaxError : public testing::TestWithParam<Case> {};

TEST_P(SyntaxError, ReportsByteAndContext) {
  EXPECT_EQ(error_of(GetParam().body), GetParam().error) << testing::PrintToString(GetParam().body);
}

constexpr std::string_view kEnd = "unexpected end of JSON input";

INSTANTIATE_TEST_SUITE_P(
    Contexts, SyntaxError,
    testing::Values(
        Case{"", std::string(kEnd)}, Case{" \t\r\n", std::string(kEnd)},
        Case{"{", std::string(kEnd)}, Case{"[1,", std::string(kEnd)},
        Case{"\"abc", std::string(kEnd)}, Case{"{\"a\"", std::string(kEnd)},
        Case{"{\"a\":", std::string(kEnd)}, Case{"[1", std::string(kEnd)},
        Case{"[[[]]", std::string(kEnd)}, Case{"{\"a\":1", std::string(kEnd)},
        // The fed space is itself the offending character.
        Case{"tru", "invalid character ' ' in literal true (expecting 'e')"},
        Case{"nul", "invalid character ' ' in literal null (expecting 'l')"},
        Case{"-", "invalid character ' ' in numeric literal"},
        Case{"1.", "invalid character ' ' after decimal point in numeric literal"},
        Case{"1e", "invalid character ' ' in exponent of numeric literal"},
        Case{"1E+", "invalid character ' ' in exponent of numeric literal"},
        Case{"\"\\", "invalid character ' ' in string escape code"},
        Case{"\"\\u12", "invalid character ' ' in \\u hexadecimal character escape"},
        Case{"[-", "invalid character ' ' in numeric literal"},
        // Between tokens.
        Case{"[1,]", "invalid character ']' looking for beginning of value"},
        Case{"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
        Case{"{1:2}", "invalid character '1' looking for beginning of object key string"},
        Case{"[1 2]", "invalid character '2' after array element"},
        Case{"{\"a\" 1}", "invalid character '1' after object key"},
        Case{"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
        Case{"{\"a\":1]", "invalid character ']' after object key:value pair"},
        Case{"[1}", "invalid character '}' after array element"},
        Case{"{} {}", "invalid character '{' after top-level value"},
        Case{"01", "invalid character '1' after top-level value"},
        Case{"-01", "invalid character '1' after top-level value"},
        Case{"truex", "invalid character 'x' after top-level value"}, Case{"[", std::string(kEnd)},
        Case{"]", "invalid character ']' looking for beginning of value"},
        Case{":", "invalid character ':' looking for beginning of value"},
        Case{"[,1]", "invalid character ',' looking for beginning of value"},
        Case{"{\"a\":}", "invalid character '}' looking for beginning of value"},
        Case{"+1", "invalid character '+' looking for beginning of value"},
        Case{".5", "invalid character '.' looking for beginning of value"},
        Case{"NaN", "invalid character 'N' looking for beginning of value"},
        Case{"True", "invalid character 'T' looking for beginning of value"},
        // Inside tokens.
        Case{"\"a\tb\"", "invalid character '\\t' in string literal"},
        Case{"\"a\nb\"", "invalid character '\\n' in string literal"},
        Case{std::string("\"\0\"", 3), "invalid character '\\x00' in string literal"},
        Case{"\"\\x\"", "invalid character 'x' in string escape code"},
        Case{"\"\\U0041\"", "invalid character 'U' in string escape code"},
        Case{"\"\\u00g0\"", "invalid character 'g' in \\u hexadecimal character escape"},
        Case{"-a", "invalid character 'a' in numeric literal"},
        Case{"-.5", "invalid character '.' in numeric literal"},
        Case{"1.e5", "invalid character 'e' after decimal point in numeric literal"},
        Case{"1eE2", "invalid character 'E' in exponent of numeric literal"},
        Case{"1e+-2", "invalid character '-' in exponent of numeric literal"},
        Case{"trUe", "invalid character 'U' in literal true (expecting 'u')"},
        Case{"tx", "invalid character 'x' in literal true (expecting 'r')"},
        Case{"fAlse", "invalid character 'A' in literal false (expecting 'a')"},
        Case{"faLse", "invalid character 'L' in literal false (expecting 'l')"},
        Case{"falze", "invalid character 'z' in literal false (expecting 's')"},
        Case{"falsy", "invalid character 'y' in literal false (expecting 'e')"},
        Case{"nUll", "invalid character 'U' in literal null (expecting 'u')"},
        Case{"nuLl", "invalid character 'L' in literal null (expecting 'l')"},
        Case{"nulL", "invalid character 'L' in literal null (expecting 'l')"},
        // The first error wins over a later range error, and over the end of input.
        Case{"[1e400, x]", "invalid character 'x' looking for beginning of value"}));

TEST(EndOfInput, TrailingWhitespaceIsAccepted) {
  for (std::string_view body : {"1 \t\r\n", "{} ", "\"x\"\n", "[]\r\n", " null", "-0", "1.5e3"}) {
    EXPECT_TRUE(decode(body).ok()) << body;
  }
}

TEST(EndOfInput, OtherWhitespaceIsNot) {
  EXPECT_EQ(error_of("[1,\f2]"), "invalid character '\\f' looking for beginning of value");
  EXPECT_EQ(error_of("1\v"), "invalid character '\\v' after top-level value");
  EXPECT_EQ(error_of("\xC2\xA0"
                     "1"),
            "invalid character '\xC3\x82' looking for beginning of value");
}

// Trailing whitespace never changes the outcome: the fed space of the end-of-input rule and a
// written space meet the same rules. Random number-like texts, inside and outside lists and
// objects, exercise the word-at-a-time number checks (which need some bytes after the number)
// against the byte-at-a-time ones near the end.
TEST(EndOfInput, TrailingSpacesChangeNothing) {
  std::mt19937_64 rng(5);
  const std::string alphabet = "0123456789012345678901234567890123456789.-+eE x,]}";
  auto outcome = [](std::string_view body) {
    auto doc = decode(body);
    if (!doc) return "error: " + doc.error().text;
    std::string out;
    print(out, doc->root());
    return out;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string t(1 + rng() % 24, ' ');
    for (char& c : t) c = alphabet[rng() % alphabet.size()];
    if (rng() % 2) t = "-" + t;
    for (const std::string& body : {t, "[" + t, "{\"k\":" + t, "[1," + t + "]"}) {
      EXPECT_EQ(outcome(body), outcome(body + std::string(20, ' '))) << body;
    }
  }
}

std::string nested(std::size_t depth, char open, std::string_view inner, char close) {
  return std::string(depth, open) + std::string(inner) + std::string(depth, close);
}

TEST(Nesting, TenThousandLevelsDecode) {
  for (char open : {'[', '{'}) {
    std::string body;
    if (open == '[') {
      body = nested(kMaxNestingDepth, '[', "", ']');
    } else {
      for (std::size_t i = 0; i < kMaxNestingDepth - 1; ++i) body += "{\"k\":";
      body += "{}" + std::string(kMaxNestingDepth - 1, '}');
    }
    auto doc = decode(body);
    ASSERT_TRUE(doc.ok()) << doc.error().text;
    std::string out;
    print(out, doc->root());
    // "[" and "]" per level; "map[", "]" per level and "k:" per member.
    EXPECT_EQ(out.size(), open == '[' ? 2 * kMaxNestingDepth
                                      : 5 * kMaxNestingDepth + 2 * (kMaxNestingDepth - 1));
  }
}

TEST(Nesting, TheLevelBeyondFails) {
  EXPECT_EQ(error_of(nested(kMaxNestingDepth + 1, '[', "", ']')),
            "invalid character '[' exceeded max depth");
  std::string objects;
  for (std::size_t i = 0; i <= kMaxNestingDepth; ++i) objects += "{\"k\": ";
  EXPECT_EQ(error_of(objects), "invalid character '{' exceeded max depth");
  // Levels count while open, not in total.
  std::string siblings;
  for (int i = 0; i < 3; ++i) siblings += nested(kMaxNestingDepth - 1, '[', "", ']') + ",";
  EXPECT_TRUE(decode("[" + siblings + "1]").ok());
  // Far deeper input stops at the limit without exhausting anything.
  EXPECT_EQ(error_of(std::string(1 << 20, '[')), "invalid character '[' exceeded max depth");
}

// Errors are placed at the byte that they name: the one at which validation stopped, the
// body's size for the space fed after the last byte, the first byte of a number out of range.
TEST(ErrorPlace, AtTheByteNamed) {
  struct Placed {
    std::string body;
    std::size_t at;
  };
  const std::string pad(20, ' ');  // numbers far from the end take the 16-byte window
  const Placed cases[] = {
      {"", 0},
      {"{\"a\": [1, 2, ]}", 13},
      {"{\"a\": 1,}", 8},
      {"[1 2]", 3},
      {"{\"a\" 1}", 5},
      {"{} {}", 3},
      {"01", 1},
      {"[\"a\tb\"]", 3},
      {"[\"a\\x\"]", 4},
      {"\"\\u12g4\"", 5},
      {"[-x]", 2},
      {"[1.x]" + pad, 3},
      {"[1.]", 3},
      {"[1.5e+]", 6},
      {"[12345.x]" + pad, 7},
      {"[tx]", 2},
      {"[nulx]", 4},
      {"tru", 3},
      {"{\"a\": [1,", 9},
      {"\"abc", 4},
      {"[1e400]", 1},
      {"[1, \"x\", -1e400, 2e400]", 9},
  };
  for (const Placed& c : cases) {
    auto doc = decode(c.body);
    ASSERT_FALSE(doc) << c.body;
    ASSERT_TRUE(doc.error().at) << c.body;
    EXPECT_EQ(*doc.error().at, c.at) << c.body << ": " << doc.error().text;
  }
  std::string deep(kMaxNestingDepth + 5, '[');
  EXPECT_EQ(decode(deep).error().at, kMaxNestingDepth);
}

// Whatever the input, validation got as far as the place it gives: the text before it,
// followed by a byte allowed nowhere, fails at that byte.
TEST(ErrorPlace, ValidationReachedIt) {
  const std::string valid =
      R"({"id": 1234567, "tags": ["x", "y\n", {"deep": [true, false, null, -0.5e-3]}],)"
      R"( "s": "caf\u00e9 \u00e9", "n": [1, 22, 333.25, 4444, 55555e5]})";
  std::mt19937 rng(20);
  const std::string alphabet = "{}[],:\"\\ tfnue0123456789.-+Ex\x01\xff";
  for (int i = 0; i < 3000; ++i) {
    std::string body = valid;
    for (int k = 0; k < 1 + i % 3; ++k) {
      body[rng() % body.size()] = alphabet[rng() % alphabet.size()];
    }
    if (i % 5 == 0) body.resize(rng() % body.size());
    auto doc = decode(body);
    if (doc || doc.error().text.starts_with("json: cannot")) continue;
    ASSERT_TRUE(doc.error().at) << body;
    std::size_t at = *doc.error().at;
    ASSERT_LE(at, body.size()) << body;
    // \x02 is an error wherever it stands: outside strings as a character that starts no
    // token, inside them as a control character.
    auto probe = decode(body.substr(0, at) + '\x02');
    ASSERT_FALSE(probe) << body;
    EXPECT_EQ(probe.error().at, at) << body << ": " << doc.error().text;
  }
}

}  // namespace
}  // namespace jr::json
