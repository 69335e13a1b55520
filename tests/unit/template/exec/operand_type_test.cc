// Type names and truth of execution values.
#include "template/exec/operand.h"

#include <gtest/gtest.h>

namespace jr::tmpl {
namespace {

// One value of every kind: a number, a string, true, [null] and {"k":null}; and the empty
// string, list and object.
struct Values {
  Value operator[](std::size_t i) const { return doc->root().list()[i]; }
  // The tests pick elements by position, so the order matters: 0 to 4 hold the filled values and 5
  // to 7 the empty string, list and object. Inserting an element anywhere but at the end shifts
  // the lookups behind it. operator[] goes through doc without testing it, so the literal has to
  // remain valid JSON.
  Result<json::Document> doc = json::decode(R"([1,"s",true,[null],{"k":null},"",[],{}])");
};

// The flag given to Operand::document decides the name: with true the result is kDynamicTypeName
// whatever the value holds, with false it is the value's own type. The same 3 is "int", "uint8" or
// "float64" depending on the factory that made the operand, while a document number is "float64".
TEST(TypeName, EveryKind) {
  const Values all;
  Value number = all[0], str = all[1], b = all[2], list = all[3], object = all[4];
  // This null is the sole element of the list at index 3, hence the second lookup.
  Value null = list.list()[0];
  struct Case {
    Operand v;
    std::string_view name;
  } cases[] = {
      {Operand::document(number, false), "float64"},
      {Operand::document(str, false), "string"},
      {Operand::document(b, false), "bool"},
      {Operand::document(list, false), kListTypeName},
      {Operand::document(object, false), kObjectTypeName},
      {Operand::document(number, true), kDynamicTypeName},
      {Operand::document(list, true), kDynamicTypeName},
      {Operand::document(null, true), kDynamicTypeName},
      {Operand::integer(3), "int"},
      {Operand::byte(3), "uint8"},
      {Operand::floating(3), "float64"},
      {Operand::complex(1, 2), "complex128"},
      {Operand::string("s"), "string"},
      {Operand::boolean(false), "bool"},
  };
  for (const Case& c : cases) EXPECT_EQ(type_name(c.v), c.name);
}

// Numbers are false only at exactly zero, so -0.0 is false and 1e-300 is true. A complex number is
// true when either part is not zero, as (0, 1) shows. Strings go by length and not by content,
// which makes "0" true.
TEST(Truth, EveryKind) {
  const Values all;
  Value null, t = Value::make_bool(true), f = Value::make_bool(false);
  Value zero = Value::make_number(0), neg_zero = Value::make_number(-0.0),
        half = Value::make_number(0.5);
  Value empty_s = all[5], s = all[1];
  Value empty_l = all[6], l = all[3];
  Value empty_o = all[7], o = all[4];
  struct Case {
    Operand v;
    bool truth;
  } cases[] = {
      {Operand::absent(), false},
      {Operand::document(null, true), false},
      {Operand::document(t, false), true},
      {Operand::document(f, false), false},
      {Operand::document(zero, false), false},
      {Operand::document(neg_zero, false), false},
      {Operand::document(half, true), true},
      {Operand::document(empty_s, false), false},
      {Operand::document(s, false), true},
      {Operand::document(empty_l, false), false},
      {Operand::document(l, false), true},  // one element, even a null
      {Operand::document(empty_o, false), false},
      {Operand::document(o, false), true},
      {Operand::integer(0), false},
      {Operand::integer(-1), true},
      {Operand::byte(0), false},
      {Operand::byte(1), true},
      {Operand::floating(0), false},
      {Operand::floating(-0.0), false},
      {Operand::floating(1e-300), true},
      {Operand::complex(0, 0), false},
      {Operand::complex(0, 1), true},
      {Operand::string(""), false},
      {Operand::string("0"), true},
      {Operand::boolean(false), false},
      {Operand::boolean(true), true},
  };
  // The index is streamed into the failure message because two differing booleans would not tell
  // which row failed.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(truth(cases[i].v), cases[i].truth) << i;
}

}  // namespace
}  // namespace jr::tmpl
