// Building values: number conversion and range, duplicate keys, key order and lookup.
#include "json/internal/build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/value.h"

namespace jr::json {
namespace {

// One row of the conversion table: text is decoded as a whole document, so the root itself must be
// the number, and value is the double it must give.
struct NumberCase {
  std::string text;
  double value;
};

class NumberConversion : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberConversion, RoundsToNearest) {
  auto doc = decode(GetParam().text);
  ASSERT_TRUE(doc.ok()) << doc.error().text;
  ASSERT_EQ(doc->root().kind(), Kind::number);
  double got = doc->root().number();
  EXPECT_EQ(got, GetParam().value) << GetParam().text;
  // Equality on doubles treats 0.0 and -0.0 as the same, so the sign bit is compared separately.
  // Without this, "-0" and "-1e-400" would pass even if the minus sign were lost.
  EXPECT_EQ(std::signbit(got), std::signbit(GetParam().value)) << GetParam().text;
}

// The smallest positive double is about 4.94e-324, so 3e-324 lies above half of it and rounds up,
// while 2e-324 lies below half and becomes zero. For 9007199254740995, neighbours are 2 apart and
// the tie goes to the even significand, ending in 996. Zero with a huge exponent must stay zero
// instead of failing the range check.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberConversion,
    testing::Values(NumberCase{"0", 0.0}, NumberCase{"-0", -0.0}, NumberCase{"-0.0e5", -0.0},
                    NumberCase{"42", 42}, NumberCase{"-1.25E+2", -125}, NumberCase{"0.1", 0.1},
                    NumberCase{"12345678901234567890", 12345678901234567168.0},
                    NumberCase{"9007199254740993", 9007199254740992.0},  // tie goes to even
                    NumberCase{"9007199254740995", 9007199254740996.0},
                    NumberCase{"1.7976931348623157e308", 1.7976931348623157e308},
                    // Below half an ulp beyond the largest double: still rounds down to it.
                    NumberCase{"1.79769313486231580793e308", 1.7976931348623157e308},
                    NumberCase{"5e-324", 5e-324}, NumberCase{"3e-324", 5e-324},
                    NumberCase{"2e-324", 0.0}, NumberCase{"1e-400", 0.0},
                    NumberCase{"-1e-400", -0.0},
                    NumberCase{"0.0000000000000000000000000000001e-400", 0.0},
                    NumberCase{"0e999999999999999999999", 0.0},
                    NumberCase{"1e-99999999999999999999999", 0.0},
                    NumberCase{"100000000000000000000000000000000000000000000000000e-50", 1.0},
                    NumberCase{"2.2250738585072011e-308", 2.2250738585072011e-308}));

// A body that unexpectedly decodes gives "<decoded>", which matches no expected text, so the
// comparison fails with a readable message and error() is not read from a successful result.
std::string error_of(std::string_view body) {
  auto doc = decode(body);
  return doc ? "<decoded>" : doc.error().text;
}

TEST(NumberRange, TooLargeFailsNamingTheText) {
  // The range is judged on the whole value, not on the exponent alone: "0.00001e314" is 1e309 and
  // too large. The message must quote the number as written, so "1E+309" keeps its capital letter
  // and plus sign.
  for (std::string_view t : {"1e400", "-1e400", "1.7976931348623159e308", "1E+309",
                             "123456789e99999999999999999999", "0.00001e314"}) {
    EXPECT_EQ(error_of(t),
              "json: cannot unmarshal number " + std::string(t) + " into a value of type float64");
  }
}

TEST(NumberRange, FirstInDocumentOrderWins) {
  // The key "a" sorts before "z", yet the error must name 1e500, because it comes first in the
  // text.
  EXPECT_EQ(error_of(R"({"z":1e500,"a":[-2e400]})"),
            "json: cannot unmarshal number 1e500 into a value of type float64");
  // 2e-999 underflows to zero, which is no error, so the first failure is 3E999.
  EXPECT_EQ(error_of("[1, 2e-999, 3E999, 4e999]"),
            "json: cannot unmarshal number 3E999 into a value of type float64");
}

TEST(DuplicateKeys, LastValueWins) {
  auto doc = decode(R"({"a":1,"b":0,"a":2,"\u0061":3,"b":[],"c":{"x":1,"x":null}})");
  ASSERT_TRUE(doc.ok());
  const Value& root = doc->root();
  ASSERT_EQ(root.object().size(), 3u);
  EXPECT_EQ(root.find("a")->number(), 3);
  EXPECT_EQ(root.find("b")->kind(), Kind::list);
  std::optional<Value> c = root.find("c");
  ASSERT_EQ(c->object().size(), 1u);
  EXPECT_TRUE(c->find("x")->is_null());
}

TEST(SortMembers, StableOrderThenLastOfEachRun) {
  // Large enough for the merge sort path as well as the insertion path.
  for (int n : {5, 200}) {
    std::vector<std::string> keys;
    // This gives n / 2 distinct keys, each repeated. For n = 5 they run k0, k1, k0, k1, k0, so k0
    // must keep value 4 and k1 value 3. For n = 200, 7 shares no factor with 100, so all 100 keys
    // appear, twice each.
    for (int i = 0; i < n; ++i) keys.push_back("k" + std::to_string((i * 7) % (n / 2)));
    std::vector<detail::PendingMember> members;
    for (int i = 0; i < n; ++i) members.push_back({keys[i], static_cast<detail::Node>(i)});
    std::size_t kept = detail::sort_members(members.data(), members.size());
    ASSERT_EQ(kept, static_cast<std::size_t>(n / 2));
    // Strictly less checks two things at once: the order, and that no duplicate is left among the
    // kept members.
    for (std::size_t i = 1; i < kept; ++i) EXPECT_LT(members[i - 1].key, members[i].key);
    for (std::size_t i = 0; i < kept; ++i) {
      // The value kept is the index of the last occurrence of the key.
      int last = -1;
      for (int j = 0; j < n; ++j) {
        if (keys[j] == members[i].key) last = j;
      }
      EXPECT_EQ(members[i].value, static_cast<detail::Node>(last)) << members[i].key;
    }
  }
}

TEST(Objects, MembersInByteOrderAndFound) {
  auto doc = decode(R"({"b":1,"a":2,"\u00e9":3,"B":4,"":5,"ab":6})");
  ASSERT_TRUE(doc.ok());
  std::string keys;
  for (const Member& m : doc->root().object()) keys += std::string(m.key) + ",";
  // The leading comma belongs to the empty key. Bytes compare as unsigned: "B" (0x42) comes before
  // "a" (0x61), a prefix before the longer key, and 0xC3 after the ASCII letters.
  EXPECT_EQ(keys, ",B,a,ab,b,\xC3\xA9,");
  EXPECT_EQ(doc->root().find("")->number(), 5);
  EXPECT_EQ(doc->root().find("\xC3\xA9")->number(), 3);
  EXPECT_FALSE(doc->root().find("c"));
  // The explicit length keeps the NUL in the lookup key, which must not match the stored "a".
  EXPECT_FALSE(doc->root().find(std::string_view("a\0", 2)));
}

TEST(Objects, ManyMembersAllFound) {
  std::string body = "{";
  // Keys go in by descending number, and byte order differs from numeric order too ("m10" sorts
  // before "m2"), so lookup can't lean on the order of the input.
  for (int i = 999; i >= 0; --i)
    body += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Turns the comma after the last member into the closing brace.
  body.back() = '}';
  auto doc = decode(body);
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->root().object().size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    std::optional<Value> v = doc->root().find("m" + std::to_string(i));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->number(), i);
  }
}

TEST(Lists, ElementsInOrderWithNulls) {
  auto doc = decode(R"([1, null, "s", [true], {"k": false}])");
  ASSERT_TRUE(doc.ok());
  auto items = doc->root().list();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].number(), 1);
  EXPECT_TRUE(items[1].is_null());
  EXPECT_EQ(items[2].string(), "s");
  EXPECT_TRUE(items[3].list()[0].boolean());
  EXPECT_FALSE(items[4].find("k")->boolean());
}

TEST(Memory, ArenaHoldsNodesOnly) {
  // Plain strings and keys point into the body; nodes take what their counts say.
  std::string body = R"({"name":"plain text","list":[1,2,3,4]})";
  auto doc = decode(body);
  ASSERT_TRUE(doc.ok());
  // The string's data pointer lies inside body, so body must stay alive and unchanged while doc is
  // in use.
  EXPECT_GE(doc->root().find("name")->string().data(), body.data());
  EXPECT_LT(doc->root().find("name")->string().data(), body.data() + body.size());
  // Two members of two nodes each, four items, and the store.
  EXPECT_LE(doc->arena_bytes(), 8 * sizeof(detail::Node) + sizeof(detail::Store));
  auto scalar = decode("\"x\"");
  ASSERT_TRUE(scalar.ok());
  EXPECT_EQ(scalar->arena_bytes(), sizeof(detail::Store));
}

}  // namespace
}  // namespace jr::json
