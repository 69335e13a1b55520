// The value view that formatting works on: one kind per argument, whatever its origin (a
// document value, a literal or a function result). Null members and the absent value are
// both `null` here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "json/value.h"
#include "template/exec/operand.h"

namespace jr::tmpl::detail {

struct Arg {
  enum class Kind : std::uint8_t {
    null,
    boolean,
    integer,
    byte,
    floating,
    complex,
    string,
    list,
    object,
  };
  Kind kind = Kind::null;
  bool b = false;
  std::uint8_t u8 = 0;
  std::int64_t i = 0;
  double f = 0;
  double imag = 0;
  std::string_view s;
  Value v;  // list and object

  static Arg string(std::string_view text) {
    Arg a;
    a.kind = Kind::string;
    a.s = text;
    return a;
  }
};

inline Arg to_arg(const Value& v) {
  Arg a;
  switch (v.kind()) {
    case jr::json::Kind::null:
      break;
    case jr::json::Kind::boolean:
      a.kind = Arg::Kind::boolean;
      a.b = v.boolean();
      break;
    case jr::json::Kind::number:
      a.kind = Arg::Kind::floating;
      a.f = v.number();
      break;
    case jr::json::Kind::string:
      a.kind = Arg::Kind::string;
      a.s = v.string();
      break;
    case jr::json::Kind::list:
      a.kind = Arg::Kind::list;
      a.v = v;
      break;
    case jr::json::Kind::object:
      a.kind = Arg::Kind::object;
      a.v = v;
      break;
  }
  return a;
}

inline Arg to_arg(const Operand& o) {
  Arg a;
  switch (o.kind) {
    case Operand::Kind::absent:
      break;
    case Operand::Kind::doc:
      return to_arg(o.doc);
    case Operand::Kind::integer:
      a.kind = Arg::Kind::integer;
      a.i = o.i;
      break;
    case Operand::Kind::byte:
      a.kind = Arg::Kind::byte;
      a.u8 = o.u8;
      break;
    case Operand::Kind::floating:
      a.kind = Arg::Kind::floating;
      a.f = o.f;
      break;
    case Operand::Kind::complex:
      a.kind = Arg::Kind::complex;
      a.f = o.f;
      a.imag = o.imag;
      break;
    case Operand::Kind::string:
      a.kind = Arg::Kind::string;
      a.s = o.s;
      break;
    case Operand::Kind::boolean:
      a.kind = Arg::Kind::boolean;
      a.b = o.b;
      break;
  }
  return a;
}

// The type name of the value itself ("float64", "[]any", ...), never the dynamic-value name:
// formatting and the function messages name what a slot holds. Precondition: not null.
std::string_view type_name(const Arg& a);
inline std::string_view concrete_type_name(const Operand& o) { return type_name(to_arg(o)); }

}  // namespace jr::tmpl::detail
