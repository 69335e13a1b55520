/*
 * Hands short texts to find_json_problem and checks the optional it returns: empty for valid JSON,
 * otherwise an error text with the zero-based byte offset it belongs to. The bad inputs are syntax
 * errors, a number out of range and nesting past the limit. The tests share no state, and each
 * asserts that a problem was found before it reads one.
 */
#include "render/json_problem.h"

#include <gtest/gtest.h>

namespace jr::render {
namespace {

TEST(FindJsonProblem, NothingForValidJson) {
  for (std::string_view s : {"{}", " [1, 2.5, \"x\", null, true] \n", "\"é\"", "0"}) {
    EXPECT_FALSE(find_json_problem(s)) << s;
  }
}

TEST(FindJsonProblem, OffsetOfTheOffendingByte) {
  struct Case {
    std::string_view text;
    std::string_view error;
    std::size_t offset;
  };
  // An error at the end of the text has the text's size as its offset: the nine bytes of {"a": [1,
  // give 9, and the empty text gives 0.
  const Case cases[] = {
      {"{\"a\": [1, 2, ]}", "invalid character ']' looking for beginning of value", 13},
      {"{\"a\": 1,}", "invalid character '}' looking for beginning of object key string", 8},
      {"[1 2]", "invalid character '2' after array element", 3},
      {"{\"t\": \"it\"s\"}", "invalid character 's' after object key:value pair", 10},
      {"\x01", "invalid character '\\x01' looking for beginning of value", 0},
      {"[\"a\",\x01]", "invalid character '\\x01' looking for beginning of value", 5},
      // A space the text holds, and one that the decoder feeds after the last byte.
      {"[true, tr ue]", "invalid character ' ' in literal true (expecting 'u')", 9},
      {"[true, tru", "invalid character ' ' in literal true (expecting 'e')", 10},
      {"{\"a\": [1,", "unexpected end of JSON input", 9},
      {"", "unexpected end of JSON input", 0},
      {"{} {}", "invalid character '{' after top-level value", 3},
  };
  for (const Case& c : cases) {
    auto p = find_json_problem(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->text, c.error) << c.text;
    EXPECT_EQ(p->offset, c.offset) << c.text;
  }
}

TEST(FindJsonProblem, NumberOutOfRangeIsFoundOutsideStrings) {
  // The first number names 1e400 inside a string, the second ends in the same text but is
  // 1e300, in range.
  std::string small = "0." + std::string(99, '0') + "1e400";
  std::string text = "{\"1e400\": \"x 1e400\", \"n\": [" + small + ", 1e400]}";
  auto p = find_json_problem(text);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->text.starts_with("json: cannot unmarshal number 1e400 ")) << p->text;
  // The text holds 1e400 four times: in the key, in the string value, at the tail of the small
  // number and as the last element. rfind picks the last one, so a match on any earlier place
  // fails here.
  EXPECT_EQ(p->offset, text.rfind("1e400"));
}

TEST(FindJsonProblem, DeepNesting) {
  std::string deep(10001, '[');
  auto p = find_json_problem(deep);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "invalid character '[' exceeded max depth");
  // Offsets 0 to 9999 open 10000 accepted levels, and the next bracket is reported. The text is
  // also unclosed, so the depth error has to come before the one for the end of input.
  EXPECT_EQ(p->offset, 10000u);
}

}  // namespace
}  // namespace jr::render
