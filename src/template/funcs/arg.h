// The value view that formatting works on: one kind per argument, whatever its origin (a
// document value, a literal or a function result). Null members and the absent value are
// both `null` here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "template/value/operand.h"
#include "template/value/value.h"

namespace jr::tmpl::detail {

struct Arg {
  enum class Kind : std::uint8_t {
    null, boolean, integer, byte, floating, complex, string, list, object,
  };
  Kind kind = Kind::null;
  bool b = false;
  std::uint8_t u8 = 0;
  std::int64_t i = 0;
  double f = 0;
  double imag = 0;
  std::string_view s;
  const Value* v = nullptr;  // list and object

  static Arg string(std::string_view text) {
    Arg a;
    a.kind = Kind::string;
    a.s = text;
    return a;
  }
};

Arg to_arg(const Value& v);
Arg to_arg(const Operand& o);

// The type name of the value itself ("float64", "[]any", ...), never the dynamic-value name:
// formatting and the function messages name what a slot holds. Precondition: not null.
std::string_view type_name(const Arg& a);
inline std::string_view concrete_type_name(const Operand& o) { return type_name(to_arg(o)); }

}  // namespace jr::tmpl::detail
