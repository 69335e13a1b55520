/*
 * Maps an operand to the two things the executor needs from its kind: a type name for messages and
 * a truth value for conditions. Both functions switch first on the operand's own kind and, for a
 * document value, again on the JSON kind inside it. Neither changes the operand or reports an
 * error.
 */
#include "template/exec/operand.h"

namespace jr::tmpl {

std::string_view type_name(const Operand& v) {
  switch (v.kind) {
    case Operand::Kind::absent:
      return "<nil>";  // outside the contract; a harmless text rather than a crash
    case Operand::Kind::doc:
      // Tested before the JSON kind, so a dynamic string yields kDynamicTypeName, not "string".
      if (v.dynamic) return kDynamicTypeName;
      switch (v.doc->kind()) {
        case Kind::null:
          return kDynamicTypeName;  // a null reaching a message is always a member or element
        case Kind::boolean:
          return "bool";
        case Kind::number:
          // Every document number is a float64, even 3, whereas an integer operand holding 3 gives
          // "int" below.
          return "float64";
        case Kind::string:
          return "string";
        case Kind::list:
          return kListTypeName;
        case Kind::object:
          return kObjectTypeName;
      }
      return kDynamicTypeName;
    case Operand::Kind::integer:
      return "int";
    case Operand::Kind::byte:
      return "uint8";
    case Operand::Kind::floating:
      return "float64";
    case Operand::Kind::complex:
      return "complex128";
    case Operand::Kind::string:
      return "string";
    case Operand::Kind::boolean:
      return "bool";
  }
  return kDynamicTypeName;
}

// Emptiness or zero decides, not content: the strings "false" and "0" are true, as is a list
// holding one null.
bool truth(const Operand& v) {
  switch (v.kind) {
    case Operand::Kind::absent:
      return false;
    case Operand::Kind::doc: {
      const Value& d = *v.doc;
      switch (d.kind()) {
        case Kind::null:
          return false;
        case Kind::boolean:
          return d.boolean();
        case Kind::number:
          return d.number() != 0;
        case Kind::string:
          return !d.string().empty();
        case Kind::list:
          return !d.list().empty();
        case Kind::object:
          return !d.object().empty();
      }
      return false;
    }
    case Operand::Kind::integer:
      return v.i != 0;
    case Operand::Kind::byte:
      return v.u8 != 0;
    case Operand::Kind::floating:
      return v.f != 0;
    case Operand::Kind::complex:
      // One nonzero part is enough: 0+2i is true.
      return v.f != 0 || v.imag != 0;
    case Operand::Kind::string:
      return !v.s.empty();
    case Operand::Kind::boolean:
      return v.b;
  }
  return false;
}

}  // namespace jr::tmpl
