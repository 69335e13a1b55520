#include "template/funcs/arg.h"

namespace jr::tmpl::detail {

Arg to_arg(const Value& v) {
  Arg a;
  switch (v.kind()) {
    case jr::tmpl::Kind::null:
      break;
    case jr::tmpl::Kind::boolean:
      a.kind = Arg::Kind::boolean;
      a.b = v.boolean();
      break;
    case jr::tmpl::Kind::number:
      a.kind = Arg::Kind::floating;
      a.f = v.number();
      break;
    case jr::tmpl::Kind::string:
      a.kind = Arg::Kind::string;
      a.s = v.string();
      break;
    case jr::tmpl::Kind::list:
      a.kind = Arg::Kind::list;
      a.v = &v;
      break;
    case jr::tmpl::Kind::object:
      a.kind = Arg::Kind::object;
      a.v = &v;
      break;
  }
  return a;
}

Arg to_arg(const Operand& o) {
  Arg a;
  switch (o.kind) {
    case Operand::Kind::absent:
      break;
    case Operand::Kind::doc:
      return to_arg(*o.doc);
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

std::string_view type_name(const Arg& a) {
  switch (a.kind) {
    case Arg::Kind::null: return "<nil>";  // outside the contract; callers write "<nil>" alone
    case Arg::Kind::boolean: return "bool";
    case Arg::Kind::integer: return "int";
    case Arg::Kind::byte: return "uint8";
    case Arg::Kind::floating: return "float64";
    case Arg::Kind::complex: return "complex128";
    case Arg::Kind::string: return "string";
    case Arg::Kind::list: return kListTypeName;
    case Arg::Kind::object: return kObjectTypeName;
  }
  return kDynamicTypeName;
}

}  // namespace jr::tmpl::detail
