// The one-pass decoder against validation then building: on valid input the same document to
// the bit, on invalid input nothing, and decode() answering with the exact path's error text.
// Then the pieces it stands on: the wide string scans and the arena estimate.
#include "json/internal/fast.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/internal/decoding.h"
#include "json/internal/string_scan.h"
#include "json/internal/validate.h"
#include "json/value.h"

namespace jr::json {
namespace {

using detail::Decoding;

// Each input is tried as it is and with room after it, so that the paths reading whole
// windows of bytes meet it as well as the byte-by-byte paths near the end of input.
void expect_agreement(const std::string& body) {
  // The exact result is worked out afresh for each form, since the padding can change the error:
  // "tru" runs out of input, while "tru" followed by spaces meets a wrong character.
  for (const std::string& in : {body, body + std::string(40, ' ')}) {
    auto exact = Decoding::exact(in);
    auto fast = Decoding::fast(in);
    // The fast path reports failure as an empty result with no reason. A failed ASSERT here leaves
    // only this helper, so the calling test carries on with its next input.
    ASSERT_EQ(fast.has_value(), exact.ok()) << in;
    if (fast) {
      EXPECT_TRUE(detail::identical(fast->root(), exact->root())) << in;
    }
    auto chosen = decode(in);
    ASSERT_EQ(chosen.ok(), exact.ok()) << in;
    if (!chosen) {
      EXPECT_EQ(chosen.error().text, exact.error().text) << in;
    }
  }
}

// Digit runs of 7, 8, 9, 15, 16 and 20 exercise short and long numbers, on both sides of the
// point. "1e400" is good grammar but out of range, so the fast path must refuse it just like the
// malformed forms such as "01" and "1.".
TEST(FastPath, AgreesOnNumbers) {
  for (const std::string& n : std::vector<std::string>{"0",
                                                       "-0",
                                                       "7",
                                                       "-7",
                                                       "0.5",
                                                       "-0.0",
                                                       "12345678",
                                                       "123456789",
                                                       "999999999999999",
                                                       "1234567890123456",
                                                       "12345678901234567890",
                                                       "1.25",
                                                       "12345678.12345678",
                                                       "1234567.1234567",
                                                       "0.000000001",
                                                       "1.123456789",
                                                       "9007199254740993",
                                                       "1e5",
                                                       "1E+5",
                                                       "-2.5e-3",
                                                       "1e400",
                                                       "-1e400",
                                                       "1e-400",
                                                       "01",
                                                       "00",
                                                       "-",
                                                       "-a",
                                                       "1.",
                                                       "1.e5",
                                                       ".5",
                                                       "1e",
                                                       "1e+",
                                                       "+1",
                                                       "1.5.5",
                                                       "0x10",
                                                       "1ee5",
                                                       "--1",
                                                       "1-"}) {
    // The four forms change what follows the number: end of input (or a space when padded), a
    // closing bracket, a comma and a closing brace. A number has no end mark of its own, so each
    // of these must stop it at the same place on both paths.
    expect_agreement(n);
    expect_agreement("[" + n + "]");
    expect_agreement("[" + n + "," + n + "]");
    expect_agreement("{\"k\":" + n + "}");
  }
}

TEST(FastPath, AgreesOnStrings) {
  // At 70 bytes the string is longer than two 32-byte AVX2 registers and leaves a remainder, so a
  // scan has to go through whole windows and then a tail.
  std::string long_plain(70, 'x');
  for (const std::string& s : std::vector<std::string>{
           "\"\"", "\"abc\"", "\"" + long_plain + "\"",
           "\"" + long_plain + "\\n" + long_plain + "\"", "\"" + long_plain + "caf\xC3\xA9\"",
           "\"" + long_plain + "\xFF\"", "\"\\u00e9\\ud83d\\ude00\\ud800\"",
           "\"\\/\\b\\f\\r\\t\\\"\\\\\"", "\"" + long_plain + "\x01\"", "\"" + long_plain, "\"a\\",
           "\"a\\x\"", "\"a\\u12\"", "\"a\\u12g4\"", "\"\x1F\"", "\"\x7F\"", "\"\xED\xA0\x80\"",
           "\"\\"}) {
    expect_agreement(s);
    expect_agreement("[" + s + "]");
    // The same text as a key, since keys need the same unescaping and the same rejections as
    // values.
    expect_agreement("{" + s + ":1}");
  }
  // A special byte at every place of a long string, across every window boundary.
  for (std::size_t at = 0; at < 70; ++at) {
    // The quote ends the string early and leaves stray text behind it. The backslash makes a bad
    // escape before an x, but at the last place it escapes the closing quote and leaves the string
    // open. The newline is a control character, which is refused, while the lone 0x80 is accepted
    // and replaced by U+FFFD.
    for (char special : {'"', '\\', '\n', '\x80'}) {
      std::string s = "[\"" + long_plain + "\"]";
      // The offset of 2 skips the opening bracket and quote, so the byte lands inside the string.
      s[2 + at] = special;
      expect_agreement(s);
    }
  }
}

TEST(FastPath, AgreesOnStructure) {
  // Complete documents are mixed with ones that are cut short, have separators out of place, or
  // carry text after the value. Both paths must refuse the same ones, including an input that is
  // empty or only white space.
  for (const std::string& d : std::vector<std::string>{"[]",
                                                       "{}",
                                                       "[[]]",
                                                       "[{}]",
                                                       "{\"a\":[]}",
                                                       " [ 1 , { \"a\" : null } ] ",
                                                       "\t\n\r[1]",
                                                       "[1,]",
                                                       "[,1]",
                                                       "{\"a\":1,}",
                                                       "{,}",
                                                       "{\"a\"}",
                                                       "{\"a\" 1}",
                                                       "{1:1}",
                                                       "[1 2]",
                                                       "[1]]",
                                                       "[1]x",
                                                       "tru",
                                                       "true",
                                                       "truex",
                                                       "fals",
                                                       "false",
                                                       "nul",
                                                       "null",
                                                       "nulL",
                                                       "",
                                                       " ",
                                                       "[",
                                                       "{",
                                                       "{\"a\":",
                                                       "[1,",
                                                       "]",
                                                       "}",
                                                       ":",
                                                       "[true,false,null]"}) {
    expect_agreement(d);
  }
}

TEST(FastPath, AgreesOnKeyOrderAndDuplicates) {
  std::string many = "{";
  // Counting down from 40 modulo 17 gives 17 distinct keys, each two or three times. The last
  // occurrence has the smallest number: k1 gets 35, 18 and then 1, and k0 gets 34 and then 17, so
  // keeping a wrong duplicate changes the document.
  for (int i = 40; i > 0; --i)
    many += "\"k" + std::to_string(i % 17) + "\":" + std::to_string(i) + ",";
  many += "\"end\":0}";
  for (const std::string& o : std::vector<std::string>{
           "{\"b\":1,\"a\":2}", "{\"a\":1,\"a\":2,\"a\":3}", "{\"a\":1,\"\\u0061\":2}",
           // Keys alike in their first eight bytes, or one a prefix of another.
           "{\"abcdefgh2\":1,\"abcdefgh1\":2,\"abcdefgh\":3,\"abcdefgh1\":4}",
           "{\"abcdzz\":1,\"abcdA\":2,\"abcdefM\":3,\"abcdeN\":4,\"abcdefgZ\":5,\"abcdefgA\":6}",
           "{\"a\\u0000\":1,\"a\":2,\"\":3,\"a\\u0000\\u0000\":4}",
           "{\"\xC3\xA9\":1,\"z\":2,\"\xC3\xA9\":3}", "{\"abcd\":1,\"abc\":2,\"abcde\":3,\"ab\":4}",
           many}) {
    expect_agreement(o);
  }
}

TEST(FastPath, AgreesAtTheNestingLimit) {
  // One level below the limit, at it and one above, so an off-by-one in either path shows up as a
  // disagreement.
  for (std::size_t depth : {kMaxNestingDepth - 1, kMaxNestingDepth, kMaxNestingDepth + 1}) {
    expect_agreement(std::string(depth, '[') + std::string(depth, ']'));
    // Never closed, so no depth makes this valid, and the comparison falls on the error text
    // instead of the document.
    expect_agreement(std::string(depth, '['));
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    // The innermost 1 is a scalar and adds no level, so the nesting is exactly depth objects.
    expect_agreement(objects + "1" + std::string(depth, '}'));
  }
}

TEST(WideScan, VariantsStopAtTheSameByte) {
  // Calling the AVX2 variant on a processor without those instructions would crash the test
  // program, so the test is reported as skipped.
  if (!detail::cpu_has_avx2()) GTEST_SKIP() << "no AVX2 here";
  for (std::size_t at = 0; at < 100; ++at) {
    // The letter 'a' is the control case: it is plain text, so neither variant has a reason to
    // stop there.
    for (char special : {'"', '\\', '\0', '\x1F', 'a'}) {
      for (char high : {'a', '\xC3'}) {
        std::string s(100, 'x');
        s[at] = special;
        // Written after the special byte and at or before its place, so the high byte lies ahead
        // of the stop. When at is 0 both fall on the same byte and the high one wins.
        s[at / 2] = high;
        const char* e = s.data() + s.size();
        // Moving the start shifts each byte within the scan's windows and shortens the input from
        // 100 down to 61 bytes. Once from passes at / 2, the high byte is outside the scanned
        // part, and both variants must leave it out.
        for (std::size_t from = 0; from < 40; ++from) {
          detail::PlainRun a = detail::wide_scan_sse2(s.data() + from, e);
          detail::PlainRun b = detail::wide_scan_avx2(s.data() + from, e);
          ASSERT_EQ(a.stop, b.stop) << at << " " << from;
          // Only whether high is zero has to agree, not its value.
          ASSERT_EQ(a.high != 0, b.high != 0) << at << " " << from;
        }
      }
    }
  }
}

// Node bytes as validation counts them.
std::size_t node_bytes(std::string_view in) {
  detail::Shape shape;
  EXPECT_TRUE(detail::validate(in, shape).ok()) << in;
  // A list item takes one node and a member two, for its key and its value. For
  // {"a":[1,{"b":2}],"c":3} that is 2 items and 3 members, so 2 + 6 = 8 nodes.
  return (shape.list_items + 2 * shape.members) * sizeof(detail::Node);
}

TEST(ArenaEstimate, CountsOnlyStructureOutsideStrings) {
  // No backslashes and no empty lists or objects: exact.
  std::string filler(50, ' ');
  // Separators inside strings must not be counted, and the 50-space filler moves them and the
  // quotes to different offsets in the scan.
  for (const std::string& d : std::vector<std::string>{
           "1", "[1,2,3]", "{\"a\":[1,{\"b\":2}],\"c\":3}",
           "[\"[,{:\",\"],}\"," + filler + "\"a:b,c\"]",
           "{\"" + filler + "\":\"" + filler + ",:\",\"x\":[1," + filler + "2]}"}) {
    EXPECT_EQ(detail::arena_estimate(d), node_bytes(d)) << d;
  }
  // Escaped quotes keep strings open, wherever a block of the scan ends.
  for (std::size_t pad = 0; pad < 70; ++pad) {
    // After the padding comes an escaped quote, which keeps the string open over the separators
    // that follow. Then comes an escaped backslash, so the next quote really closes it. Outside
    // the string are three list items and one member, which makes 5 nodes for any pad.
    std::string d = "[\"" + std::string(pad, 'x') + "\\\",[:\\\\\",1,{\"k\":2}]";
    EXPECT_GE(detail::arena_estimate(d), node_bytes(d)) << d;
    // With escapes the estimate may run high, by at most the input's length in bytes, but the
    // check above does not let it fall short.
    EXPECT_LE(detail::arena_estimate(d), node_bytes(d) + d.size()) << d;
  }
}

TEST(ArenaEstimate, VariantsCountTheSame) {
  if (!detail::cpu_has_avx2()) GTEST_SKIP() << "no AVX2 here";
  // Separators, quotes and backslashes in any order, over several blocks of the scan and
  // the padded last one (a fixed seed: the same inputs every run).
  std::mt19937 rng(7);
  // Few plain characters, so that quotes and runs of backslashes come often and fall across block
  // ends, where the state carried from one block to the next matters.
  const std::string alphabet = "[]{},:\"\\ab1 ";
  for (int t = 0; t < 20000; ++t) {
    // Lengths run from 0 to 299, so the empty input is covered too.
    std::string s(rng() % 300, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    // Most of these strings are not valid JSON, so there is no count from validation to hold them
    // to; the two variants are checked only against each other.
    ASSERT_EQ(detail::arena_estimate_sse2(s), detail::arena_estimate_avx2(s)) << s;
  }
}

}  // namespace
}  // namespace jr::json
