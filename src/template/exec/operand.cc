// Evaluating single operands: literals, the dot, variables, key access, and function names
// used as values; the checks of printf's string parameter and of argument counts.
#include <cstring>
#include <string>

#include "template/exec/machine.h"
#include "template/funcs/funcs.h"

namespace jr::tmpl::exec_internal {
namespace {

// Byte-wise comparison, as the members are sorted. Keys are short and differ early, so a
// plain loop beats a library call.
int compare_keys(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) {
      // The cast makes bytes from 0x80 up sort after ASCII even where char is signed: 0xC3 is 195
      // and follows 'z' (122), while as a signed char it would be -61 and come first, sending the
      // binary search the wrong way.
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    }
  }
  // With an equal common prefix the shorter key sorts first, so "ab" comes before "abc".
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Objects up to this size are scanned: most keys differ in length, so a scan mostly compares
// sizes, cheaper than the byte comparisons of a binary search even at a few dozen members.
constexpr std::size_t kLinearSearchMembers = 32;

// The index of key among the sorted members, or members.size().
std::size_t search(const json::Object& members, std::string_view key) {
  if (members.size() <= kLinearSearchMembers) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members.key_is(i, key)) return i;
    }
    return members.size();
  }
  // The key, if present, lies in [lo, hi). Each step drops mid itself from that range, so the loop
  // ends even when one member is left.
  std::size_t lo = 0, hi = members.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int c = compare_keys(members.key(mid), key);
    if (c == 0) return mid;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return members.size();
}

}  // namespace

// The rest of find_member: the guess was wrong, or the object too small to need one.
std::optional<Value> Machine::search_member(const json::Object& members, const Key& key) {
  // These sizes return before the hint is touched: find_member does not read it for them, and
  // storing a position from a tiny object would spoil the guess for larger objects that share the
  // key's slot.
  if (members.size() <= kNoGuessMembers) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members.key_is(i, key.name)) return members.value(i);
    }
    return std::nullopt;
  }
  const std::size_t i = search(members, key.name);
  if (i == members.size()) return std::nullopt;
  // Only a hit is stored; a miss leaves the earlier guess in place. Relaxed order is enough
  // because find_member checks the guess against the size and the key before using it, so a stale
  // position costs only this search.
  if (std::atomic<std::uint32_t>* hint = program_.key_hint(key.slot)) {
    hint->store(static_cast<std::uint32_t>(i), std::memory_order_relaxed);
  }
  return members.value(i);
}

// Returns false so that a caller can write return fail(...). Only the message is set here; the
// place in the template comes from element_, which must already name the term at fault.
bool Machine::fail(std::string message) {
  message_ = std::move(message);
  return false;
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
        // An integer that does not fit is reported when it is evaluated, so one in a branch that
        // is not taken causes no error.
        case Number::Kind::too_big:
          return fail(t.text + " overflows int");
      }
      break;
    default:
      break;
  }
  return fail("not a literal: " + t.text);
}

const Operand* Machine::find_variable(std::string_view name) const {
  // Newest first, so an inner declaration hides an outer one of the same name. Stopping at
  // var_base_ hides the caller's variables from an invoked template: with var_base_ 3 and five
  // variables, only slots 4 and 3 are tried.
  for (std::size_t i = vars_.size(); i > var_base_;) {
    const Variable& var = vars_[--i];
    if (same_key(var.name, name)) {
      return &var.value;
    }
  }
  return nullptr;
}

bool Machine::lookup_variable(const Term& t, Operand& v) {
  const Operand* var = find_variable(t.str);
  if (!var) return fail("undefined variable: " + t.str);
  v = *var;
  return true;
}

// Follows keys from receiver into v. A missing key gives absent and ends the walk without error,
// whatever keys remain, but a key applied to a null or any other non-object fails: on {"a":null},
// .x.b is absent while .a.b is an error. With no keys has_args is ignored, so the caller has to
// check it.
bool Machine::apply_keys(const Operand& receiver, const std::vector<Key>& keys, bool has_args,
                         Operand& v) {
  if (keys.empty()) {
    v = receiver;
    return true;
  }
  if (receiver.is_absent()) {  // absent stays absent through any number of keys
    set_absent(v);
    return true;
  }
  if (receiver.kind != Operand::Kind::doc) return key_error(receiver, keys[0].name);
  // Walk the document directly; only the final value becomes an operand.
  std::optional<Value> cur = receiver.doc;
  bool dynamic = receiver.dynamic;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (!cur->is_object()) return key_error(Operand::document(*cur, dynamic), keys[k].name);
    // Arguments could belong only to the last key, so they are refused there, before the lookup
    // and whether or not the member exists. An earlier missing key has already returned absent.
    if (has_args && k + 1 == keys.size()) {
      return fail(keys[k].name + " is not a method but has arguments");
    }
    cur = find_member(*cur, keys[k]);
    if (!cur) {
      set_absent(v);
      return true;
    }
    // From here on the value came out of an object, so messages call its type "any": .a.b on
    // {"a":5} reports field b in type any, not float64.
    dynamic = true;
  }
  set_doc(v, *cur, dynamic);
  return true;
}

bool Machine::key_error(const Operand& receiver, const std::string& key) {
  std::string m;
  // Only a document null gets this wording; apply_keys returns before this for an absent receiver.
  if (receiver.is_null()) {
    m = "nil pointer evaluating ";
    m += type_name(receiver);
    m += '.';
    m += key;
  } else {
    m = "can't evaluate field ";
    m += key;
    m += " in type ";
    m += type_name(receiver);
  }
  return fail(std::move(m));
}

bool Machine::check_count(FuncId id, std::size_t written, bool has_final) {
  const FuncArity a = function_arity(id);
  // A piped value counts towards the arity, but the "at least" message reports only written
  // arguments. One piped value and nothing written gives "want 2 got 1" for an exact arity of 2,
  // and "want at least 2 got 0" for a minimum of 2.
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
    // A count error names the bare function instead of the whole term, which may carry keys.
    element_ = {Element::Kind::function_name, &t};
    return false;
  }
  at(t);
  // Whatever the function produces is kept in scratch_, so the result may be a view that is valid
  // only until scratch_ is released past it.
  Result<Operand> r = call_function(t.func, {}, scratch_);
  if (!r) return call_failed(t.func, r.error());
  v = *r;
  return true;
}

// Evaluates the first term of a command. has_args says that the command gives it arguments, which
// no term handled here can take.
bool Machine::eval_head(const Term& t, bool has_args, Operand& v) {
  at(t);
  switch (t.kind) {
    case Term::Kind::field:
      return apply_keys(*dot_, t.keys, has_args, v);
    case Term::Kind::variable: {
      if (t.keys.empty()) {
        // The lookup comes first, so an undefined variable is reported as such even when it is
        // given arguments.
        if (!lookup_variable(t, v)) return false;
        if (has_args) return fail("can't give argument to non-function " + t.text);
        return true;
      }
      Operand var;
      if (!lookup_variable(t, var)) return false;
      return apply_keys(var, t.keys, has_args, v);
    }
    case Term::Kind::nil:
      return fail("nil is not a command");
    case Term::Kind::dot:
      if (has_args) return fail("can't give argument to non-function " + t.text);
      v = *dot_;
      return true;
    default:
      if (has_args) return fail("can't give argument to non-function " + t.text);
      return literal(t, v);
  }
}

bool Machine::check_string(const Operand& v) {
  if (v.is_string()) return true;
  // Absent is handled before type_name, which requires a value that is not absent.
  if (v.is_absent()) return fail("invalid value; expected string");
  std::string m = "wrong type for value; expected string; got ";
  m += type_name(v);
  return fail(std::move(m));
}

// Evaluates a term as an argument. With string_param, nil, boolean and number literals are refused
// by their written form; cases that break have a type known only at run time and are checked at
// the end.
bool Machine::eval_arg(const Term& t, bool string_param, Operand& v) {
  at(t);
  switch (t.kind) {
    case Term::Kind::dot:
      v = *dot_;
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
      if (!apply_keys(*dot_, t.keys, false, v)) return false;
      break;
    case Term::Kind::variable: {
      // v is never a variable's own slot, so the keys apply to the variable in place.
      const Operand* var = find_variable(t.str);
      if (!var) return fail("undefined variable: " + t.str);
      if (t.keys.empty()) {
        v = *var;
      } else if (!apply_keys(*var, t.keys, false, v)) {
        return false;
      }
      break;
    }
    case Term::Kind::function: {
      Operand r;
      if (!call_niladic(t, r)) return false;
      at(t);
      // Keys work only on document values, so a key on a plain string result fails in apply_keys.
      if (!apply_keys(r, t.keys, false, v)) return false;
      break;
    }
    case Term::Kind::pipeline:
      return fail("internal: nested pipeline evaluated as a plain operand");
  }
  return !string_param || check_string(v);
}

}  // namespace jr::tmpl::exec_internal
