// eq, lt and le (ne, gt and ge are their negations) over comparison classes.
#include "template/funcs/arg.h"
#include "template/funcs/builtins.h"
#include "template/funcs/verbs.h"

namespace jr::tmpl::detail {
namespace {

// Values compare within one class; the only pair of different classes that can be compared is
// signed_int with unsigned_int. Null, lists and objects share none.
enum class Class { boolean, signed_int, unsigned_int, floating, complex, string, none };

Class class_of(const Arg& a) {
  switch (a.kind) {
    case Arg::Kind::boolean:
      return Class::boolean;
    case Arg::Kind::integer:
      return Class::signed_int;
    case Arg::Kind::byte:
      return Class::unsigned_int;
    case Arg::Kind::floating:
      return Class::floating;
    case Arg::Kind::complex:
      return Class::complex;
    case Arg::Kind::string:
      return Class::string;
    case Arg::Kind::null:
    case Arg::Kind::list:
    case Arg::Kind::object:
      return Class::none;
  }
  return Class::none;
}

Error incompatible() { return Error{"incompatible types for comparison"}; }
Error invalid_type() { return Error{"invalid type for comparison"}; }

// The type name and %s text of a value, as "non-comparable" messages show them.
std::string describe(const Arg& a) {
  std::string s;
  // Uses the s verb without flags, so a list of the strings a and b reads "[a b]: " followed by
  // the list type name. The argument must not be null, because of type_name.
  print_arg(s, a, 's', Spec{});
  s += ": ";
  s += type_name(a);
  return s;
}

// Whether a equals b; an error when the two cannot be compared.
Result<bool> equal(const Arg& a, const Arg& b) {
  const Class ca = class_of(a);
  const Class cb = class_of(b);
  if (ca != cb) {
    // The byte widens to the signed 64-bit type, so integer 255 equals byte 255 while -1 equals no
    // byte.
    if (ca == Class::signed_int && cb == Class::unsigned_int) return a.i >= 0 && a.i == b.u8;
    if (ca == Class::unsigned_int && cb == Class::signed_int) return b.i >= 0 && b.i == a.u8;
    // Null against a value of another class is simply unequal, so null and 3 give false where "a"
    // and 3 give an error.
    if (a.kind != Arg::Kind::null && b.kind != Arg::Kind::null) return incompatible();
    return false;
  }
  switch (ca) {
    case Class::boolean:
      return a.b == b.b;
    case Class::signed_int:
      return a.i == b.i;
    case Class::unsigned_int:
      return a.u8 == b.u8;
    case Class::floating:
      // Ordinary floating-point equality: NaN is unequal even to itself.
      return a.f == b.f;
    case Class::complex:
      return a.f == b.f && a.imag == b.imag;
    case Class::string:
      return a.s == b.s;
    case Class::none:
      break;
  }
  // Only class none gets this far. Two nulls are equal, and null against a list or object is
  // false; past this test both sides are containers, which are never compared, not even when
  // empty.
  if (a.kind == Arg::Kind::null || b.kind == Arg::Kind::null) {
    return a.kind == Arg::Kind::null && b.kind == Arg::Kind::null;
  }
  if (a.kind != b.kind) {
    return Error{"non-comparable types " + describe(a) + ", " + describe(b)};
  }
  return Error{"non-comparable type " + describe(b)};
}

}  // namespace

// Stops at the first match or the first error, so the order of the arguments matters: 1 against 1
// and "a" is true, but 1 against "a" and 1 is an error.
Result<bool> eq(std::span<const Operand> args) {
  if (args.size() < 2) return Error{"missing argument for comparison"};
  const Arg a = to_arg(args[0]);
  for (std::size_t k = 1; k < args.size(); ++k) {
    Result<bool> r = equal(a, to_arg(args[k]));
    if (!r || *r) return r;
  }
  return false;
}

Result<bool> lt(const Operand& x, const Operand& y) {
  const Arg a = to_arg(x);
  const Arg b = to_arg(y);
  const Class ca = class_of(a);
  // Null, lists and objects are rejected before the classes are compared, so they give the invalid
  // type message even when the other operand is of a different class.
  if (ca == Class::none) return invalid_type();
  const Class cb = class_of(b);
  if (cb == Class::none) return invalid_type();
  if (ca != cb) {
    // A negative integer is below every byte; otherwise both are compared as 64-bit values.
    if (ca == Class::signed_int && cb == Class::unsigned_int) return a.i < 0 || a.i < b.u8;
    if (ca == Class::unsigned_int && cb == Class::signed_int) return b.i >= 0 && a.u8 < b.i;
    return incompatible();
  }
  switch (ca) {
    case Class::signed_int:
      return a.i < b.i;
    case Class::unsigned_int:
      return a.u8 < b.u8;
    case Class::floating:
      return a.f < b.f;
    case Class::string:
      return a.s < b.s;
    default:
      return invalid_type();  // booleans and complex numbers have no order
  }
}

// Errors from lt, such as for two booleans, are returned at once, so eq runs only on operands that
// have an order. If either is NaN, both steps give false and so does the result.
Result<bool> le(const Operand& a, const Operand& b) {
  Result<bool> less = lt(a, b);
  if (!less || *less) return less;
  const Operand pair[] = {a, b};
  return eq(pair);
}

}  // namespace jr::tmpl::detail
