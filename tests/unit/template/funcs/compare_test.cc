// eq, ne, lt, le, gt and ge: comparison classes, signed against unsigned, null and absent,
// lists and objects, and every failure text.
#include "support.h"

namespace jr::tmpl::testing {
namespace {

// Checks the six comparison functions by running tables of calls, each row holding a function id,
// its operands and the exact text wanted, with ERR: in front of a failure message. Operands are
// literals or values from the shared test document, whose numbers are floats and so do not compare
// with integers. Rows often come in swapped pairs, because either argument may be the signed, null
// or list one. Equality comes first, then its negation, then the orderings, which reject more
// types than equality does.
constexpr const char* kIncompatible = "ERR:incompatible types for comparison";
// Wanted when an operand has no order at all, even if the classes differ too: lt of a list and 1
// gives this text, while eq of the same pair gives kIncompatible.
constexpr const char* kInvalid = "ERR:invalid type for comparison";

// Signed and unsigned integers compare by value, not by bits: -1 cut to eight bits is 255, yet eq
// of -1 and the byte 255 must be false in both orders. The string with a trailing NUL needs its
// explicit length, and guards against a comparison that stops at the NUL.
TEST(Compare, EqWithinAndAcrossClasses) {
  const Doc& d = doc();
  expect_calls({
      {FuncId::eq, {d["n"], I(3)}, kIncompatible},  // a document number is a float
      {FuncId::eq, {d["n"], F(3)}, "true"},
      {FuncId::eq, {I(2), d["n"]}, kIncompatible},
      {FuncId::eq, {I(1), F(1)}, kIncompatible},
      {FuncId::eq, {I(2), I(2)}, "true"},
      {FuncId::eq, {F(0), F(-0.0)}, "true"},
      {FuncId::eq, {B(true), d["t"]}, "true"},
      {FuncId::eq, {B(true), I(1)}, kIncompatible},
      {FuncId::eq, {d["s"], S("hello")}, "true"},
      {FuncId::eq, {S("a"), S(std::string_view("a\0", 2))}, "false"},
      {FuncId::eq, {C(1, 2), C(1, 2)}, "true"},
      {FuncId::eq, {C(1, 2), C(1, 3)}, "false"},
      {FuncId::eq, {U8(98), I(98)}, "true"},
      {FuncId::eq, {I(98), U8(98)}, "true"},
      {FuncId::eq, {I(-1), U8(255)}, "false"},
      {FuncId::eq, {U8(255), I(-1)}, "false"},
      {FuncId::eq, {d["list"], I(1)}, kIncompatible},
      {FuncId::eq, {I(1)}, "ERR:missing argument for comparison"},
  });
}

TEST(Compare, EqScansArgumentsInOrder) {
  const Doc& d = doc();
  expect_calls({
      {FuncId::eq, {d["s"], S("a"), S("b"), S("hello")}, "true"},
      {FuncId::eq, {d["s"], S("a"), S("b")}, "false"},
      {FuncId::eq, {S("a"), S("a"), I(1)}, "true"},  // the match ends the scan
      {FuncId::eq, {S("b"), S("a"), I(1)}, kIncompatible},
      {FuncId::eq, {S("b"), I(1), S("b")}, kIncompatible},  // fails before a later match
      {FuncId::eq, {S("b"), Absent(), S("b")}, "true"},
  });
}

// A null or absent operand settles the result before the check for non-comparable types, so a list
// against an absent value is false, not an error. When both operands have the same type the
// message shows only the second: obj against eobj prints map[], the empty one. Differing types
// print both.
TEST(Compare, EqNullAbsentListsAndObjects) {
  const Doc& d = doc();
  expect_calls({
      {FuncId::eq, {Absent(), I(1)}, "false"},
      {FuncId::eq, {I(1), Absent()}, "false"},
      {FuncId::eq, {Absent(), Absent()}, "true"},
      {FuncId::eq, {d["null"], Absent()}, "true"},
      {FuncId::eq, {d["null"], S("")}, "false"},
      {FuncId::eq, {d["list"], Absent()}, "false"},
      {FuncId::eq, {d["null"], d["obj"]}, "false"},
      {FuncId::eq,
       {d["list"], d["list"]},
       "ERR:non-comparable type [%!s(float64=1) %!s(float64=2)]: []any"},
      {FuncId::eq, {d["obj"], d["eobj"]}, "ERR:non-comparable type map[]: map[string]any"},
      {FuncId::eq,
       {d["strs"], d["obj"]},
       "ERR:non-comparable types [a b]: []any, map[a:%!s(float64=1)]: map[string]any"},
  });
}

// Failures pass through unnegated: ne of 1 and 1.0 is an error, not true.
TEST(Compare, NeNegatesEq) {
  const Doc& d = doc();
  expect_calls({
      {FuncId::ne, {I(1), I(2)}, "true"},
      {FuncId::ne, {S("a"), S("a")}, "false"},
      {FuncId::ne, {I(1), F(1)}, kIncompatible},
      {FuncId::ne, {Absent(), d["null"]}, "false"},
      {FuncId::ne,
       {d["list"], d["list"]},
       "ERR:non-comparable type [%!s(float64=1) %!s(float64=2)]: []any"},
  });
}

// Converting -1 to unsigned would make it larger than the byte 0 and flip those rows. Two equal
// booleans still fail under le, so equality cannot be tried first and returned as the answer.
TEST(Compare, Ordering) {
  const Doc& d = doc();
  expect_calls({
      {FuncId::lt, {d["n"], F(3.5)}, "true"},      {FuncId::lt, {d["n"], I(4)}, kIncompatible},
      {FuncId::lt, {I(1), I(2)}, "true"},          {FuncId::lt, {I(-1), U8(0)}, "true"},
      {FuncId::lt, {U8(0), I(-1)}, "false"},       {FuncId::lt, {U8(1), I(2)}, "true"},
      {FuncId::lt, {S("a"), S("ab")}, "true"},     {FuncId::lt, {S("b"), S("ab")}, "false"},
      {FuncId::lt, {S("\xff"), S("a")}, "false"},  // bytes compare unsigned
      {FuncId::lt, {S("B"), S("a")}, "true"},      {FuncId::lt, {Absent(), I(1)}, kInvalid},
      {FuncId::lt, {I(1), d["null"]}, kInvalid},   {FuncId::lt, {d["list"], I(1)}, kInvalid},
      {FuncId::lt, {B(false), B(true)}, kInvalid}, {FuncId::lt, {C(1, 0), C(2, 0)}, kInvalid},
      {FuncId::lt, {I(1), S("a")}, kIncompatible}, {FuncId::le, {I(1), I(1)}, "true"},
      {FuncId::le, {I(2), I(1)}, "false"},         {FuncId::le, {B(true), B(true)}, kInvalid},
      {FuncId::gt, {I(2), I(1)}, "true"},          {FuncId::gt, {I(1), I(1)}, "false"},
      {FuncId::gt, {I(1), F(1)}, kIncompatible},   {FuncId::ge, {I(1), I(1)}, "true"},
      {FuncId::ge, {I(0), I(1)}, "false"},         {FuncId::ge, {d["obj"], d["obj"]}, kInvalid},
  });
}

}  // namespace
}  // namespace jr::tmpl::testing
