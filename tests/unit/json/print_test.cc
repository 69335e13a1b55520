// Printed forms of values and the number text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/value.h"

namespace jr::json {
namespace {

// Checks the text that print_number gives for a bare double and that print gives for a whole
// value, where null is <nil>, lists stand in brackets and objects are map[key:value]. Two tables
// drive the parameterized tests through number_text and printed, which start each case from an
// empty string. The last test calls print directly, because its values are made by factories
// rather than taken from a document root.
std::string number_text(double d) {
  std::string out;
  print_number(out, d);
  return out;
}

std::string printed(std::string_view body) {
  auto doc = decode(body);
  // A failed decode has no root to print, so its error text is returned and a bad row shows up as
  // a readable mismatch.
  if (!doc) return "error: " + doc.error().text;
  std::string out;
  print(out, doc->root());
  return out;
}

struct NumberCase {
  double value;
  std::string text;
};

class NumberText : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, ShortestDigitsLaidOut) {
  // The text is compared, not the double: -0.0 == 0.0 and NaN differs from itself, so a comparison
  // of values would miss the sign and reject NaN.
  EXPECT_EQ(number_text(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NumberText,
    testing::Values(
        NumberCase{0, "0"}, NumberCase{-0.0, "-0"}, NumberCase{42, "42"}, NumberCase{1.5, "1.5"},
        NumberCase{-1.5, "-1.5"}, NumberCase{0.0001, "0.0001"}, NumberCase{0.00001, "1e-05"},
        NumberCase{0.000123, "0.000123"}, NumberCase{0.00012345678, "0.00012345678"},
        NumberCase{0.000099999, "9.9999e-05"}, NumberCase{123456, "123456"},
        NumberCase{999999, "999999"}, NumberCase{999999.5, "999999.5"},
        NumberCase{1000000, "1e+06"}, NumberCase{1234567, "1.234567e+06"},
        NumberCase{-2500000, "-2.5e+06"}, NumberCase{100000, "100000"},
        NumberCase{120000, "120000"}, NumberCase{123456.789, "123456.789"},
        NumberCase{12345678901234567890.0, "1.2345678901234567e+19"}, NumberCase{1e100, "1e+100"},
        NumberCase{1e21, "1e+21"}, NumberCase{1e-100, "1e-100"}, NumberCase{5e-324, "5e-324"},
        NumberCase{-5e-324, "-5e-324"},
        NumberCase{1.7976931348623157e308, "1.7976931348623157e+308"},
        NumberCase{2.2250738585072014e-308, "2.2250738585072014e-308"}, NumberCase{0.1, "0.1"},
        NumberCase{0.3, "0.3"}, NumberCase{0.1 + 0.2, "0.30000000000000004"},
        NumberCase{1.0 / 3, "0.3333333333333333"},
        NumberCase{2.0 / 3 * 1e-4, "6.666666666666667e-05"},
        NumberCase{123456.78901234567, "123456.78901234567"},
        NumberCase{9007199254740993.0, "9.007199254740992e+15"},
        // Around the thresholds, with long shortest digits.
        NumberCase{999999.9999999999, "999999.9999999999"},
        NumberCase{999999.99999999999, "1e+06"},  // rounds to 1000000 itself
        NumberCase{0.00009999999999999999, "9.999999999999999e-05"},
        NumberCase{0.00010000000000000002, "0.00010000000000000002"},
        NumberCase{-0.0001, "-0.0001"}, NumberCase{-999999, "-999999"},
        NumberCase{100000.5, "100000.5"}, NumberCase{1e15, "1e+15"},
        NumberCase{std::numeric_limits<double>::infinity(), "+Inf"},
        NumberCase{-std::numeric_limits<double>::infinity(), "-Inf"},
        NumberCase{std::nan(""), "NaN"}));

struct FormCase {
  std::string body;
  std::string printed;
};

class PrintedForm : public testing::TestWithParam<FormCase> {};

TEST_P(PrintedForm, OfDecodedBody) { EXPECT_EQ(printed(GetParam().body), GetParam().printed); }

// Members print in byte order of their keys, not input order: the empty key, B (0x42), _ (0x5F), a
// (0x61), ab, then é, whose UTF-8 begins with 0xC3. Strings lose their quotes, so a list of "a b"
// and "c" looks like one of three words. -1e-400 underflows to zero but keeps its sign.
INSTANTIATE_TEST_SUITE_P(
    Table, PrintedForm,
    testing::Values(FormCase{"null", "<nil>"}, FormCase{"true", "true"}, FormCase{"false", "false"},
                    FormCase{"\"hello\"", "hello"}, FormCase{"\"a \\\"q\\\" b\"", "a \"q\" b"},
                    FormCase{"12.50", "12.5"}, FormCase{"42.0", "42"}, FormCase{"4.2e1", "42"},
                    FormCase{"420e-1", "42"}, FormCase{"[]", "[]"}, FormCase{"{}", "map[]"},
                    FormCase{"[1,null]", "[1 <nil>]"}, FormCase{"[\"a b\",\"c\"]", "[a b c]"},
                    FormCase{R"({"b":[1,2],"a":{"x":null}})", "map[a:map[x:<nil>] b:[1 2]]"},
                    FormCase{R"({"id":1234567,"tags":["x","y"],"ok":true,"note":null})",
                             "map[id:1.234567e+06 note:<nil> ok:true tags:[x y]]"},
                    FormCase{R"({"a":1,"B":2,"_":3,"é":4,"ab":5,"":6})",
                             "map[:6 B:2 _:3 a:1 ab:5 é:4]"},
                    FormCase{R"([[],{},[[]],{"k":{}}])", "[[] map[] [[]] map[k:map[]]]"},
                    FormCase{"[1e-7, 1e6, -0.0, 1e-400, -1e-400]", "[1e-07 1e+06 -0 0 -0]"}));

TEST(PrintedForm, ScalarsAndPartsOfLists) {
  std::string out;
  print(out, Value::make_bool(false));
  EXPECT_EQ(out, "false");
  auto doc = decode(R"([1,null,"s",[]])");
  ASSERT_TRUE(doc.ok());
  out = "prefix ";
  // subspan(1, 3) skips the leading 1 and takes the other three elements.
  print(out, Value::make_list(doc->root().list().subspan(1, 3)));
  EXPECT_EQ(out, "prefix [<nil> s []]");  // appends
}

}  // namespace
}  // namespace jr::json
