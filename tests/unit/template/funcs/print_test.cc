// What print actions, print and println write: printed forms of every kind, the spacing rule
// and "<no value>".
#include "support.h"

namespace jr::tmpl::testing {
namespace {

// Appends to an empty string, so the result is exactly what a print action writes for one operand.
std::string printed(const Operand& v) {
  std::string out;
  print_operand(out, v);
  return out;
}

std::string joined(bool line, std::initializer_list<Operand> args) {
  std::string out;
  // The span only views the initializer list's array, which outlives this call, so nothing is
  // copied.
  const std::span<const Operand> s(args.begin(), args.size());
  line ? println_args(out, s) : print_args(out, s);
  return out;
}

TEST(Print, PrintActionForms) {
  const Doc& d = doc();
  EXPECT_EQ(printed(Absent()), "<no value>");
  // A null is "<no value>" only when it is the whole operand; inside a map or list, as in the obj2
  // and mixed cases, it prints "<nil>".
  EXPECT_EQ(printed(d["null"]), "<no value>");
  EXPECT_EQ(printed(d["obj2"]), "map[a:map[x:<nil>] b:[1 2]]");
  EXPECT_EQ(printed(d["mixed"]), "[1 x <nil> true]");
  EXPECT_EQ(printed(d["big"]), "1e+06");
  EXPECT_EQ(printed(I(-5)), "-5");
  EXPECT_EQ(printed(U8(200)), "200");
  // Negative zero keeps its sign.
  EXPECT_EQ(printed(F(-0.0)), "-0");
  EXPECT_EQ(printed(F(1000)), "1000");
  EXPECT_EQ(printed(C(1, -2)), "(1-2i)");
  EXPECT_EQ(printed(C(1.5, 1e6)), "(1.5+1e+06i)");
  EXPECT_EQ(printed(S("<b>")), "<b>");
  EXPECT_EQ(printed(B(false)), "false");
}

TEST(Print, SpacesOnlyBetweenTwoNonStrings) {
  const Doc& d = doc();
  EXPECT_EQ(joined(false, {S("a"), S("b")}), "ab");
  EXPECT_EQ(joined(false, {I(1), I(2)}), "1 2");
  EXPECT_EQ(joined(false, {S("a"), I(1), S("b")}), "a1b");
  // Of the three neighbouring pairs only 1 and 2 has no string on either side, so only that pair
  // gets a space.
  EXPECT_EQ(joined(false, {S("a"), I(1), I(2), S("b")}), "a1 2b");
  // An absent operand prints "<nil>" here, unlike in a print action.
  EXPECT_EQ(joined(false, {I(1), Absent()}), "1 <nil>");
  EXPECT_EQ(joined(false, {d["null"], d["null"]}), "<nil> <nil>");
  // Strings from a document suppress the space just as literal strings do.
  EXPECT_EQ(joined(false, {d["s"], I(1), d["s"]}), "hello1hello");
  EXPECT_EQ(joined(false, {d["list"], d["obj"]}), "[1 2] map[a:1]");
  EXPECT_EQ(joined(false, {B(true), F(1.5), C(0, 1), U8(7)}), "true 1.5 (0+1i) 7");
  EXPECT_EQ(joined(false, {}), "");
}

TEST(Println, AlwaysSpacesAndEndsTheLine) {
  EXPECT_EQ(joined(true, {}), "\n");
  EXPECT_EQ(joined(true, {S("a"), S("b")}), "a b\n");
  EXPECT_EQ(joined(true, {I(1), Absent()}), "1 <nil>\n");
}

}  // namespace
}  // namespace jr::tmpl::testing
