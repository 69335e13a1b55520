// Values built by hand: kinds, accessors and lookup.
#include "json/value.h"

#include <gtest/gtest.h>

namespace jr::json {
namespace {

TEST(Value, FactoriesAndAccessors) {
  EXPECT_TRUE(Value().is_null());
  EXPECT_EQ(Value().kind(), Kind::null);
  EXPECT_TRUE(Value::make_bool(true).boolean());
  EXPECT_EQ(Value::make_number(-2.5).number(), -2.5);
  EXPECT_EQ(Value::make_string("abc").string(), "abc");
  EXPECT_EQ(Value::make_string(std::string_view("a\0b", 3)).string().size(), 3u);
  Value items[] = {Value::make_number(1), Value()};
  EXPECT_EQ(Value::make_list(items).list().size(), 2u);
  EXPECT_EQ(Value::make_list(items).list().data(), items);
  // Containers of the other kind read as empty.
  EXPECT_TRUE(Value::make_number(1).list().empty());
  EXPECT_TRUE(Value::make_list(items).object().empty());
}

TEST(Value, FindInSortedMembers) {
  Member members[] = {
      {"a", Value::make_number(1)}, {"b", Value::make_number(2)}, {"ba", Value::make_number(3)}};
  Value obj = Value::make_object(members);
  EXPECT_EQ(obj.find("a")->number(), 1);
  EXPECT_EQ(obj.find("ba")->number(), 3);
  EXPECT_EQ(obj.find("bb"), nullptr);
  EXPECT_EQ(obj.find(""), nullptr);
  EXPECT_EQ(Value::make_object({}).find("a"), nullptr);
}

TEST(Document, MovesKeepValuesValid) {
  auto doc = decode(R"({"k":["v\n"]})");
  ASSERT_TRUE(doc.ok());
  Document moved = std::move(*doc);
  EXPECT_EQ(moved.root().find("k")->list()[0].string(), "v\n");
  auto other = decode("[1]");
  ASSERT_TRUE(other.ok());
  moved = std::move(*other);
  EXPECT_EQ(moved.root().list()[0].number(), 1);
}

}  // namespace
}  // namespace jr::json
