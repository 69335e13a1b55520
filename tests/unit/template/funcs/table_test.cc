// The function table: arities, dispatch to every function, and the results of the text and
// logic functions as values.
#include "support.h"

namespace jr::tmpl::testing {
namespace {

// With exact false, count is the least number of arguments; with exact true it is the only number
// accepted. So print takes none or more, eq one or more, and lt exactly two.
TEST(Table, Arities) {
  struct Want {
    FuncId id;
    int count;
    bool exact;
  };
  const Want wants[] = {
      {FuncId::and_, 1, false},     {FuncId::or_, 1, false},   {FuncId::not_, 1, true},
      {FuncId::eq, 1, false},       {FuncId::ne, 2, true},     {FuncId::lt, 2, true},
      {FuncId::le, 2, true},        {FuncId::gt, 2, true},     {FuncId::ge, 2, true},
      {FuncId::len, 1, true},       {FuncId::index, 1, false}, {FuncId::slice, 1, false},
      {FuncId::call, 1, false},     {FuncId::print, 0, false}, {FuncId::println, 0, false},
      {FuncId::printf, 1, false},   {FuncId::html, 0, false},  {FuncId::js, 0, false},
      {FuncId::urlquery, 0, false},
  };
  for (const Want& w : wants) {
    const FuncArity a = function_arity(w.id);
    // The number after a failure is the FuncId value, which tells the table rows apart.
    EXPECT_EQ(a.count, w.count) << static_cast<int>(w.id);
    EXPECT_EQ(a.exact, w.exact) << static_cast<int>(w.id);
  }
}

// and gives its first false argument, or its last when none is false: 1, 0, 2 gives 0. or gives
// its first true argument, or its last. Both hand back the operand, not a boolean; not gives a
// boolean, and an empty map counts as false.
TEST(Table, LogicReturnsArgumentsThemselves) {
  const Doc& d = doc();
  expect_calls({
      {FuncId::and_, {I(1), S("x")}, "x"},
      {FuncId::and_, {I(1), I(0), I(2)}, "0"},
      {FuncId::and_, {Absent(), I(1)}, "<no value>"},
      {FuncId::or_, {I(0), S("")}, ""},
      {FuncId::or_, {d["s"], S("anonymous")}, "hello"},
      {FuncId::or_, {d["empty"], S("anonymous")}, "anonymous"},
      {FuncId::not_, {I(0)}, "true"},
      {FuncId::not_, {Absent()}, "true"},
      {FuncId::not_, {d["list"]}, "false"},
      {FuncId::not_, {d["eobj"]}, "true"},
      {FuncId::not_, {C(0, 1)}, "false"},
  });
}

TEST(Table, TextFunctionsGiveStrings) {
  const Doc& d = doc();
  expect_calls({
      {FuncId::print, {S("a"), I(1), I(2), S("b")}, "a1 2b"},
      {FuncId::println, {}, "\n"},
      {FuncId::printf, {S("%d-%s"), I(1), d["s"]}, "1-hello"},
      {FuncId::printf, {d["s"]}, "hello"},
      {FuncId::printf, {S("%d")}, "%!d(MISSING)"},
  });
  // expect_calls compares printed text only, so a result of another kind with the same text would
  // pass there; the kind is checked here.
  Scratch scratch;
  const Operand args[] = {S("%v"), I(1)};
  Result<Operand> r = call_function(FuncId::printf, args, scratch);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->kind, Operand::Kind::string);
}

// Calls function by function id bypass the parser, so the dispatcher must itself report too few
// arguments and a printf format that is no string. An absent format has its own message because it
// has no type to name.
TEST(Table, BrokenPreconditionsFailInsteadOfCrashing) {
  expect_calls({
      {FuncId::len, {}, "ERR:wrong number of args"},
      {FuncId::lt, {I(1)}, "ERR:wrong number of args"},
      {FuncId::index, {}, "ERR:wrong number of args"},
      {FuncId::printf, {I(1)}, "ERR:wrong type for value; expected string; got int"},
      {FuncId::printf, {Absent()}, "ERR:invalid value; expected string"},
  });
}

}  // namespace
}  // namespace jr::tmpl::testing
