// Evaluating single operands: literals, the dot, variables, key access, and function names
// used as values; the checks of printf's string parameter and of argument counts.
#include <string>

#include "template/exec/machine.h"
#include "template/funcs/funcs.h"

namespace jr::tmpl::exec_internal {
bool Machine::fail(std::string message) {
  message_ = std::move(message);
  return false;
}

Scratch& Machine::scratch() {
  if (!scratch_) scratch_.emplace();
  return *scratch_;
}

bool Machine::literal(const Term& t, Operand& v) {
  switch (t.kind) {
    case Term::Kind::boolean:
      v = Operand::boolean(t.boolean);
      return true;
    case Term::Kind::string:
      v = Operand::string(t.str);
      return true;
    case Term::Kind::number:
      switch (t.number.kind) {
        case Number::Kind::integer:
          v = Operand::integer(t.number.i);
          return true;
        case Number::Kind::floating:
          v = Operand::floating(t.number.f);
          return true;
        case Number::Kind::complex:
          v = Operand::complex(t.number.f, t.number.imag);
          return true;
        case Number::Kind::too_big:
          return fail(t.text + " overflows int");
      }
      break;
    default:
      break;
  }
  return fail("not a literal: " + t.text);
}

bool Machine::lookup_variable(const Term& t, Operand& v) {
  for (std::size_t i = vars_.size(); i > var_base_;) {
    if (vars_[--i].name == t.str) {
      v = vars_[i].value;
      return true;
    }
  }
  return fail("undefined variable: " + t.str);
}

bool Machine::apply_keys(Operand receiver, const std::vector<Key>& keys, bool has_args,
                         Operand& v) {
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (receiver.is_absent()) break;  // absent stays absent through any further keys
    const std::string& name = keys[k].name;
    if (receiver.kind == Operand::Kind::doc) {
      const Value& doc = *receiver.doc;
      if (doc.kind() == Kind::object) {
        if (has_args && k + 1 == keys.size()) {
          return fail(name + " is not a method but has arguments");
        }
        const Value* member = doc.find(name);
        receiver = member ? Operand::document(*member, true) : Operand::absent();
        continue;
      }
      if (doc.is_null()) {
        std::string m = "nil pointer evaluating ";
        m += type_name(receiver);
        m += '.';
        m += name;
        return fail(std::move(m));
      }
    }
    std::string m = "can't evaluate field ";
    m += name;
    m += " in type ";
    m += type_name(receiver);
    return fail(std::move(m));
  }
  v = receiver;
  return true;
}

bool Machine::check_count(FuncId id, std::size_t written, bool has_final) {
  const FuncArity a = function_arity(id);
  const std::size_t count = written + (has_final ? 1 : 0);
  std::string m;
  if (a.exact && count != static_cast<std::size_t>(a.count)) {
    m = "wrong number of args for ";
    m += function_name(id);
    m += ": want " + std::to_string(a.count) + " got " + std::to_string(count);
  } else if (!a.exact && count < static_cast<std::size_t>(a.count)) {
    m = "wrong number of args for ";
    m += function_name(id);
    m += ": want at least " + std::to_string(a.count) + " got " + std::to_string(written);
  } else {
    return true;
  }
  return fail(std::move(m));
}

bool Machine::call_niladic(const Term& t, Operand& v) {
  if (!check_count(t.func, 0, false)) {
    element_ = {Element::Kind::function_name, &t};
    return false;
  }
  at(t);
  Result<Operand> r = call_function(t.func, {}, scratch());
  if (!r) {
    std::string m = "error calling ";
    m += function_name(t.func);
    m += ": ";
    m += r.error().text;
    return fail(std::move(m));
  }
  v = *r;
  return true;
}

bool Machine::eval_head(const Term& t, bool has_args, Operand& v) {
  at(t);
  switch (t.kind) {
    case Term::Kind::field:
      return apply_keys(dot_, t.keys, has_args, v);
    case Term::Kind::variable: {
      Operand var;
      if (!lookup_variable(t, var)) return false;
      if (!t.keys.empty()) return apply_keys(var, t.keys, has_args, v);
      if (has_args) return fail("can't give argument to non-function " + t.text);
      v = var;
      return true;
    }
    case Term::Kind::nil:
      return fail("nil is not a command");
    case Term::Kind::dot:
      if (has_args) return fail("can't give argument to non-function " + t.text);
      v = dot_;
      return true;
    default:
      if (has_args) return fail("can't give argument to non-function " + t.text);
      return literal(t, v);
  }
}

bool Machine::check_string(const Operand& v) {
  if (v.is_string()) return true;
  if (v.is_absent()) return fail("invalid value; expected string");
  std::string m = "wrong type for value; expected string; got ";
  m += type_name(v);
  return fail(std::move(m));
}

bool Machine::eval_arg(const Term& t, bool string_param, Operand& v) {
  at(t);
  switch (t.kind) {
    case Term::Kind::dot:
      v = dot_;
      break;
    case Term::Kind::nil:
      if (string_param) return fail("cannot assign nil to string");
      v = Operand::absent();
      return true;
    case Term::Kind::boolean:
    case Term::Kind::number:
      if (string_param) return fail("expected string; found " + t.text);
      return literal(t, v);
    case Term::Kind::string:
      return literal(t, v);
    case Term::Kind::field:
      if (!apply_keys(dot_, t.keys, false, v)) return false;
      break;
    case Term::Kind::variable: {
      Operand var;
      if (!lookup_variable(t, var)) return false;
      if (!apply_keys(var, t.keys, false, v)) return false;
      break;
    }
    case Term::Kind::function: {
      Operand r;
      if (!call_niladic(t, r)) return false;
      at(t);
      if (!apply_keys(r, t.keys, false, v)) return false;
      break;
    }
    case Term::Kind::pipeline:
      return fail("internal: nested pipeline evaluated as a plain operand");
  }
  return !string_param || check_string(v);
}

}  // namespace jr::tmpl::exec_internal
