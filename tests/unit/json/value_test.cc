// Values: kinds, accessors and lookup, and documents beyond what a node holds by itself.
#include "json/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace jr::json {
namespace {

TEST(Value, FactoriesAndAccessors) {
  EXPECT_TRUE(Value().is_null());
  EXPECT_EQ(Value().kind(), Kind::null);
  EXPECT_TRUE(Value::make_bool(true).boolean());
  EXPECT_FALSE(Value::make_bool(false).boolean());
  EXPECT_EQ(Value::make_bool(false).kind(), Kind::boolean);
  EXPECT_EQ(Value::make_number(-2.5).number(), -2.5);
  // Every double stays a number, those that share bits with other kinds' nodes too.
  for (double d :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -0.0}) {
    Value v = Value::make_number(d);
    EXPECT_EQ(v.kind(), Kind::number) << d;
    EXPECT_TRUE(std::isnan(d) ? std::isnan(v.number()) : v.number() == d) << d;
  }
  auto doc = decode(R"(["abc","a\u0000b",[1,null],{"k":1}])");
  ASSERT_TRUE(doc.ok());
  List items = doc->root().list();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].string(), "abc");
  EXPECT_EQ(items[1].string(), std::string_view("a\0b", 3));
  EXPECT_EQ(items[2].list().size(), 2u);
  EXPECT_EQ(items[2].list().data(), doc->root().list()[2].list().data());
  // Containers of the other kind read as empty, and strings of other kinds as "".
  EXPECT_TRUE(items[0].list().empty());
  EXPECT_TRUE(items[2].object().empty());
  EXPECT_TRUE(items[3].list().empty());
  EXPECT_EQ(items[2].string(), "");
  EXPECT_FALSE(items[0].find("k"));
}

TEST(Value, ListsOfPartOfAList) {
  auto doc = decode("[1,2,3,4]");
  ASSERT_TRUE(doc.ok());
  List all = doc->root().list();
  Value part = Value::make_list(all.subspan(1, 2));
  ASSERT_EQ(part.kind(), Kind::list);
  ASSERT_EQ(part.list().size(), 2u);
  EXPECT_EQ(part.list()[0].number(), 2);
  EXPECT_EQ(part.list()[1].number(), 3);
  EXPECT_TRUE(Value::make_list(all.subspan(4, 0)).list().empty());
  EXPECT_TRUE(Value::make_list(List()).list().empty());
}

TEST(Value, FindInSortedMembers) {
  auto doc = decode(R"({"ba":3,"b":2,"a":1})");
  ASSERT_TRUE(doc.ok());
  Value obj = doc->root();
  EXPECT_EQ(obj.find("a")->number(), 1);
  EXPECT_EQ(obj.find("ba")->number(), 3);
  EXPECT_FALSE(obj.find("bb"));
  EXPECT_FALSE(obj.find(""));
  EXPECT_FALSE(decode("{}")->root().find("a"));
}

// Strings, lists and objects too long for a node's size field are held in records.
TEST(Document, LongStringsAndListsAndObjects) {
  const std::size_t n = std::size_t{1} << 20;  // one more than a node holds
  std::string body = "[\"" + std::string(n, 'x') + "\",\"" + std::string(n, 'y') + "\\n\",[";
  for (std::size_t i = 0; i < n; ++i) body += i ? ",7" : "7";
  body += "],{";
  for (std::size_t i = 0; i < n; ++i) body += (i ? ",\"" : "\"") + std::to_string(i) + "\":1";
  body += "}]";
  auto doc = decode(body);
  ASSERT_TRUE(doc.ok()) << doc.error().text;
  List top = doc->root().list();
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(top[0].string(), std::string(n, 'x'));
  EXPECT_EQ(top[1].string(), std::string(n, 'y') + "\n");
  List many = top[2].list();
  ASSERT_EQ(many.size(), n);
  EXPECT_EQ(many[n - 1].number(), 7);
  // Parts of it: one that a node holds, and one held as the view it was made from.
  EXPECT_EQ(Value::make_list(many.subspan(1, n - 1)).list()[n - 2].number(), 7);
  const List whole = many.subspan(0, n);
  EXPECT_EQ(Value::make_list(whole).list().size(), n);
  Object members = top[3].object();
  ASSERT_EQ(members.size(), n);
  EXPECT_EQ(members.key(0), "0");
  EXPECT_EQ(top[3].find("1048575")->number(), 1);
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
