/*
 * Maps an argument's kind to the type name shown in messages and formatted output; lists and
 * objects get one fixed name each, whatever they contain.
 */
#include "template/funcs/arg.h"

namespace jr::tmpl::detail {

std::string_view type_name(const Arg& a) {
  switch (a.kind) {
    case Arg::Kind::null:
      return "<nil>";  // outside the contract; callers write "<nil>" alone
    case Arg::Kind::boolean:
      return "bool";
    case Arg::Kind::integer:
      return "int";
    case Arg::Kind::byte:
      return "uint8";
    case Arg::Kind::floating:
      return "float64";
    case Arg::Kind::complex:
      return "complex128";
    case Arg::Kind::string:
      return "string";
    case Arg::Kind::list:
      return kListTypeName;
    case Arg::Kind::object:
      return kObjectTypeName;
  }
  // Reached only by a value outside the enumerators.
  return kDynamicTypeName;
}

}  // namespace jr::tmpl::detail
