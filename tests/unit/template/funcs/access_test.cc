// len, index, slice and call: results, bounds and every failure text.
#include "support.h"

namespace jr::tmpl::testing {
namespace {

TEST(Access, Len) {
  const Doc& d = doc();
  // A null from the document and an absent operand are both errors, with different texts: the
  // first is a nil pointer, the second an untyped nil. Values without a length are reported by
  // type.
  expect_calls({
      {FuncId::len, {d["word"]}, "6"},  // bytes, not characters
      {FuncId::len, {d["empty"]}, "0"},
      {FuncId::len, {S("abc")}, "3"},
      {FuncId::len, {d["three"]}, "3"},
      {FuncId::len, {d["obj2"]}, "2"},
      {FuncId::len, {d["n"]}, "ERR:len of type float64"},
      {FuncId::len, {d["t"]}, "ERR:len of type bool"},
      {FuncId::len, {I(1)}, "ERR:len of type int"},
      {FuncId::len, {d["null"]}, "ERR:len of nil pointer"},
      {FuncId::len, {Absent()}, "ERR:len of untyped nil"},
  });
}

TEST(Access, Index) {
  const Doc& d = doc();
  // Each further argument indexes the result of the one before, and with no index at all the item
  // itself comes back. Positions may be ints or bytes but not document numbers, which are float64;
  // a list of three takes 0 to 2. A key that is not in the object gives <no value> without an
  // error, and only indexing that result fails. The message then says nil pointer, while a null or
  // absent first argument says untyped nil.
  expect_calls({
      {FuncId::index, {d["three"], I(0)}, "10"},
      {FuncId::index, {d["three"], U8(2)}, "30"},
      {FuncId::index, {d["three"], I(3)}, "ERR:index out of range: 3"},
      {FuncId::index, {d["three"], I(-1)}, "ERR:index out of range: -1"},
      {FuncId::index, {d["three"], d["n"]}, "ERR:cannot index slice/array with type float64"},
      {FuncId::index, {d["three"], S("1")}, "ERR:cannot index slice/array with type string"},
      {FuncId::index, {d["three"], Absent()}, "ERR:cannot index slice/array with nil"},
      {FuncId::index, {d["three"], d["null"]}, "ERR:cannot index slice/array with nil"},
      {FuncId::index, {S("abc"), I(1)}, "98"},
      {FuncId::index, {d["word"], I(1)}, "195"},
      {FuncId::index, {S("abc"), I(3)}, "ERR:index out of range: 3"},
      {FuncId::index, {d["obj"], S("a")}, "1"},
      {FuncId::index, {d["obj"], d["k"]}, "<no value>"},
      {FuncId::index, {d["obj"], d["k"], d["k"]}, "ERR:index of nil pointer"},
      {FuncId::index, {d["obj"], I(1)}, "ERR:value has type int; should be string"},
      {FuncId::index, {d["obj"], U8(1)}, "ERR:value has type uint8; should be string"},
      {FuncId::index, {d["obj"], Absent()}, "ERR:value is nil; should be of type string"},
      {FuncId::index, {d["obj"], d["null"]}, "ERR:value is nil; should be of type string"},
      {FuncId::index, {d["obj2"], S("b"), I(1)}, "2"},
      {FuncId::index, {d["obj2"], S("a"), S("x"), I(0)}, "ERR:index of nil pointer"},
      {FuncId::index, {d["mixed"], I(2), I(0)}, "ERR:index of nil pointer"},
      {FuncId::index, {d["list"]}, "[1 2]"},
      {FuncId::index, {Absent()}, "ERR:index of untyped nil"},
      {FuncId::index, {d["null"], I(0)}, "ERR:index of untyped nil"},
      {FuncId::index, {d["n"], I(0)}, "ERR:can't index item of type float64"},
      {FuncId::index, {I(5), I(0)}, "ERR:can't index item of type int"},
      {FuncId::index, {d["three"], I(0), I(0)}, "ERR:can't index item of type float64"},
  });
}

// Position 1 of "abc" is the letter b, code 98. The result has to remain a byte and turn into
// neither an int nor a one-letter string, because printing depends on its kind: %c writes b and %T
// writes uint8.
TEST(Access, IndexOfAStringGivesAByte) {
  Scratch scratch;
  const Operand args[] = {S("abc"), I(1)};
  Result<Operand> b = call_function(FuncId::index, args, scratch);
  // The lines below dereference the result, so a failed call must end the test here.
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->kind, Operand::Kind::byte);
  // A byte and an int are of different kinds but still compare equal by value.
  const Operand cmp[] = {*b, I(98)};
  EXPECT_EQ(show(call_function(FuncId::eq, cmp, scratch)), "true");
  EXPECT_EQ(fmt("%c %T", {*b, *b}), "b uint8");
}

TEST(Access, Slice) {
  const Doc& d = doc();
  // Unlike index, a bound may equal the length: slicing three elements from 3 gives an empty list,
  // and 4 is out of range. The third index is checked for range and order yet does not change the
  // result, so 1, 2, 3 gives just [20], while 1, 2, 1 fails because the end 2 lies beyond the
  // limit 1. Strings take at most two indexes. The type of the item is checked even when no index
  // follows, as the number and the object show.
  expect_calls({
      {FuncId::slice, {S("hello"), I(1), I(3)}, "el"},
      {FuncId::slice, {d["s"], I(1)}, "ello"},
      {FuncId::slice, {d["s"]}, "hello"},
      {FuncId::slice, {d["word"], I(0), I(2)}, "h\xc3"},  // a cut may split a character
      {FuncId::slice, {d["three"], I(1)}, "[20 30]"},
      {FuncId::slice, {d["three"], I(3)}, "[]"},
      {FuncId::slice, {d["three"], I(0), I(3)}, "[10 20 30]"},
      {FuncId::slice, {d["three"], I(1), I(2), I(3)}, "[20]"},
      {FuncId::slice, {d["three"], U8(1), U8(2)}, "[20]"},
      {FuncId::slice, {d["three"], I(2), I(1)}, "ERR:invalid slice index: 2 > 1"},
      {FuncId::slice, {d["three"], I(1), I(2), I(1)}, "ERR:invalid slice index: 2 > 1"},
      {FuncId::slice, {d["three"], I(0), I(4)}, "ERR:index out of range: 4"},
      {FuncId::slice, {d["three"], I(0), I(1), I(4)}, "ERR:index out of range: 4"},
      {FuncId::slice, {d["three"], I(-1)}, "ERR:index out of range: -1"},
      {FuncId::slice, {d["three"], d["n"]}, "ERR:cannot index slice/array with type float64"},
      {FuncId::slice, {d["three"], Absent()}, "ERR:cannot index slice/array with nil"},
      {FuncId::slice, {S("abc"), I(0), I(1), I(2)}, "ERR:cannot 3-index slice a string"},
      {FuncId::slice, {d["three"], I(0), I(1), I(2), I(3)}, "ERR:too many slice indexes: 4"},
      {FuncId::slice, {Absent()}, "ERR:slice of untyped nil"},
      {FuncId::slice, {d["null"], I(0)}, "ERR:slice of untyped nil"},
      {FuncId::slice, {d["n"]}, "ERR:can't slice item of type float64"},
      {FuncId::slice, {d["obj"]}, "ERR:can't slice item of type map[string]any"},
  });
}

// The list made by slice must work as an argument to other functions just like one from the
// document: from 1 to the end of three elements leaves 3 - 1 = 2, and its type name is still
// []any. The same scratch stays alive for both calls and the formatting.
TEST(Access, SlicedListIsAList) {
  const Doc& d = doc();
  Scratch scratch;
  const Operand args[] = {d["three"], I(1)};
  Result<Operand> part = call_function(FuncId::slice, args, scratch);
  ASSERT_TRUE(part.ok());
  const Operand len_args[] = {*part};
  EXPECT_EQ(show(call_function(FuncId::len, len_args, scratch)), "2");
  EXPECT_EQ(fmt("%T %v", {*part, *part}), "[]any [20 30]");
}

TEST(Access, Call) {
  const Doc& d = doc();
  // Each case ends in an error, since none of these values is a function. The first argument alone
  // picks the text: null and absent are reported as nil, others by their type, and the arguments
  // after it make no difference.
  expect_calls({
      {FuncId::call, {Absent()}, "ERR:call of nil"},
      {FuncId::call, {d["null"], I(1)}, "ERR:call of nil"},
      {FuncId::call, {d["s"]}, "ERR:non-function of type string"},
      {FuncId::call, {I(1), S("x")}, "ERR:non-function of type int"},
      {FuncId::call, {d["list"]}, "ERR:non-function of type []any"},
  });
}

}  // namespace
}  // namespace jr::tmpl::testing
