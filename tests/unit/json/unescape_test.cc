// String contents: escapes, surrogates, replacement of invalid UTF-8, and raw pass-through.
#include "json/internal/unescape.h"

#include <gtest/gtest.h>

#include <string>

#include "json/value.h"

namespace jr::json {
namespace {

// Checks the bytes a JSON string holds after decoding: escapes are resolved, surrogate pairs
// joined, and lone surrogates and invalid UTF-8 replaced. Two tables, one of escapes and one of
// raw bytes, feed a single test that decodes each string both as a whole body and as an object
// key. A separate test checks whether the decoded bytes lie inside the body or elsewhere.
struct Case {
  std::string body;     // a JSON string, quotes included
  std::string decoded;  // its bytes after decoding
};

class StringContent : public testing::TestWithParam<Case> {};

TEST_P(StringContent, Decodes) {
  auto doc = decode(GetParam().body);
  ASSERT_TRUE(doc.ok()) << doc.error().text;
  EXPECT_EQ(doc->root().string(), GetParam().decoded) << testing::PrintToString(GetParam().body);
  // Keys decode the same way.
  std::string object = "{" + GetParam().body + ":1}";
  // The text has a name so that it outlives this call: decoded strings can point into the body,
  // and a temporary would be gone before the key is read.
  auto obj = decode(object);
  ASSERT_TRUE(obj.ok());
  EXPECT_EQ(obj->root().object()[0].key, GetParam().decoded);
}

// U+FFFD, the replacement character, in UTF-8.
const std::string kFFFD = "\xEF\xBF\xBD";

// A pair joins as 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00), so d83d and de00 give
// 0x1F600. A high surrogate with no low one right after it becomes one U+FFFD, and the next escape
// is decoded afresh, which is why d83d d83d de00 still ends in a joined pair.
INSTANTIATE_TEST_SUITE_P(
    Escapes, StringContent,
    testing::Values(Case{R"("")", ""}, Case{R"("plain")", "plain"},
                    Case{R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
                    Case{R"("a\u0041\u00e9\u20AC")", "aA\xC3\xA9\xE2\x82\xAC"},
                    Case{R"("\u0000x")", std::string("\0x", 2)},
                    Case{R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
                    Case{R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},
                    Case{R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"}, Case{R"("\ud83d")", kFFFD},
                    Case{R"("\ude00")", kFFFD}, Case{R"("\ud83dx")", kFFFD + "x"},
                    Case{R"("\ud83d\u0041")", kFFFD + "A"},
                    Case{R"("\ud83d\ud83d\ude00")", kFFFD + "\xF0\x9F\x98\x80"},
                    Case{R"("\ude00\ud83d")", kFFFD + kFFFD}, Case{R"("\ud83d\n")", kFFFD + "\n"},
                    Case{R"("\ud83d\\ude00")", kFFFD + "\\ude00"},
                    Case{R"("\uFFFD\uffff")", kFFFD + "\xEF\xBF\xBF"}));

// Replacement is per byte, not per broken sequence: E2 82 before z gives two U+FFFD and then z.
// The literal with a, FF and b is split because b is a hex digit and would otherwise extend the \x
// escape.
INSTANTIATE_TEST_SUITE_P(
    InvalidUtf8, StringContent,
    testing::Values(Case{"\"\xFF\"", kFFFD},
                    Case{"\"a\xFF"
                         "b\"",
                         "a" + kFFFD + "b"},
                    Case{"\"\x80\"", kFFFD},                          // stray continuation
                    Case{"\"\xC0\xAF\"", kFFFD + kFFFD},              // overlong
                    Case{"\"\xE0\x80\xAF\"", kFFFD + kFFFD + kFFFD},  // overlong, three bytes
                    Case{"\"\xED\xA0\x80\"", kFFFD + kFFFD + kFFFD},  // encoded surrogate
                    Case{"\"\xF4\x90\x80\x80\"", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
                    Case{"\"\xE2\x82\"", kFFFD + kFFFD},         // truncated at the end
                    Case{"\"\xE2\x82z\"", kFFFD + kFFFD + "z"},  // truncated before ASCII
                    Case{"\"\xF0\x9F\x98\"", kFFFD + kFFFD + kFFFD},
                    Case{"\"\xFC\x80\x80\x80\x80\x80\"",
                         std::string() + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD},
                    Case{"\"\xFF\\n\"", kFFFD + "\n"},  // with an escape as well
                    Case{"\"\x7F\"", "\x7F"},           // DEL is valid as it is
                    Case{"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
                         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                    Case{"\"\xEF\xBF\xBD\"", kFFFD}));

// Strings that need no change, valid non-ASCII included, point into body, so body must outlive
// their use. An escape or an invalid byte changes the contents, so those strings are stored
// elsewhere.
TEST(StringContent, CleanStringsAreTakenFromTheBody) {
  std::string body = "[\"ascii text that is long enough\",\"caf\xC3\xA9\",\"esc\\n\",\"bad\xFF\"]";
  auto doc = decode(body);
  ASSERT_TRUE(doc.ok());
  auto in_body = [&](std::string_view s) {
    return s.data() >= body.data() && s.data() < body.data() + body.size();
  };
  auto items = doc->root().list();
  EXPECT_TRUE(in_body(items[0].string()));
  EXPECT_TRUE(in_body(items[1].string()));
  EXPECT_FALSE(in_body(items[2].string()));
  EXPECT_FALSE(in_body(items[3].string()));
}

}  // namespace
}  // namespace jr::json
