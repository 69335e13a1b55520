// Direct evaluation of the pipelines that make up nearly every template: commands that are a
// plain operand or a call, with parenthesized arguments nested at most kMaxNativeNesting deep
// (each level costs a few hundred bytes of native stack). Also the variable declarations and
// assignments that end every pipeline.
#include <string>

#include "template/exec/machine.h"
#include "template/funcs/funcs.h"

namespace jr::tmpl::exec_internal {

bool Machine::direct_eligible(const Pipeline& p) const {
  if (nesting_ >= kMaxNativeNesting) return false;
  for (std::size_t i = 0; i < p.commands.size(); ++i) {
    const Command& c = p.commands[i];
    const Term& head = c.operands[0];
    if (head.kind == Term::Kind::function && head.keys.empty()) continue;
    // A plain operand, alone: anything else it could be given is an error for the full path.
    if (i == 0 && c.operands.size() == 1 && head.kind != Term::Kind::function &&
        head.kind != Term::Kind::pipeline) {
      continue;
    }
    return false;
  }
  return true;
}

bool Machine::eval_direct(const Pipeline& p, bool direct, Operand& result) {
  if (p.commands.size() == 1) {
    if (!call_direct(p.commands[0], nullptr, direct && p.declarations.empty(), result)) {
      return false;
    }
    cross_boundary(result);
    return declare(p, result);
  }
  Operand final_value;
  for (std::size_t i = 0; i < p.commands.size(); ++i) {
    const Command& c = p.commands[i];
    const Operand* final = i > 0 ? &final_value : nullptr;
    if (c.operands[0].kind == Term::Kind::function) {
      const bool last = i + 1 == p.commands.size();
      if (!call_direct(c, final, direct && last && p.declarations.empty(), result)) return false;
    } else if (!eval_head(c.operands[0], false, result)) {
      return false;
    }
    cross_boundary(result);
    if (i + 1 < p.commands.size()) final_value = result;
  }
  return declare(p, result);
}

bool Machine::call_direct(const Command& c, const Operand* final, bool direct, Operand& result) {
  const Term& head = c.operands[0];
  const FuncId id = head.func;
  const std::size_t written = c.operands.size() - 1;
  if (!check_count(id, written, final != nullptr)) {
    element_ = {Element::Kind::function_name, &head};
    return false;
  }
  const bool lazy = is_lazy(id);
  const std::size_t base = vals_.size();
  for (std::size_t i = 1; i < c.operands.size(); ++i) {
    const Term& t = c.operands[i];
    const bool string_param = id == FuncId::printf && i == 1;
    if (t.kind == Term::Kind::pipeline) {
      // The nested evaluation may grow vals_, so its value is placed only afterwards.
      at(t);
      Operand r;
      if (!eval_pipeline(*t.pipe, *dot_, r, false)) return false;
      Operand v;
      if (!t.keys.empty()) at(t);
      if (!apply_keys(r, t.keys, false, v)) return false;
      if (string_param) {
        at(t);
        if (!check_string(v)) return false;
      }
      if (lazy) {
        result = v;
      } else {
        vals_.push_back(v);
      }
    } else if (!eval_arg(t, string_param, lazy ? result : vals_.emplace_back())) {
      return false;
    }
    // and stops at the first false argument, or at the first true one; either returns it.
    if (lazy && truth(result) == (id == FuncId::or_)) return true;
  }
  if (lazy) {
    if (final) result = *final;  // no argument decided: the piped value, else the last one
    return true;
  }
  if (final) {
    if (id == FuncId::printf && written == 0 && !check_string(*final)) return false;
    vals_.push_back(*final);
  }
  element_ = {Element::Kind::command, &c};
  const std::span<const Operand> args(vals_.data() + base, vals_.size() - base);
  if (direct && write_direct(id, args)) {
    vals_.resize(base);
    set_absent(result);
    return true;
  }
  // Comparing two strings, the usual condition, and the length of a document list, object or
  // string cannot fail: answered here.
  if ((id == FuncId::eq || id == FuncId::ne) && args.size() == 2 && args[0].is_string() &&
      args[1].is_string()) {
    const bool same = args[0].string_value() == args[1].string_value();
    vals_.resize(base);
    result = Operand::boolean(same == (id == FuncId::eq));
    return true;
  }
  if (id == FuncId::len && args.size() == 1 && args[0].kind == Operand::Kind::doc) {
    const Value& x = args[0].doc;
    std::size_t n = 0;
    switch (x.kind()) {
      case Kind::list:
        n = x.list().size();
        break;
      case Kind::object:
        n = x.object().size();
        break;
      case Kind::string:
        n = x.string().size();
        break;
      default:
        n = ~std::size_t{0};  // null and scalars: the function reports them
        break;
    }
    if (n != ~std::size_t{0}) {
      vals_.resize(base);
      result = Operand::integer(static_cast<std::int64_t>(n));
      return true;
    }
  }
  Result<Operand> r = call_function(id, args, scratch_);
  vals_.resize(base);
  if (!r) return call_failed(id, r.error());
  result = *r;
  return true;
}

bool Machine::write_direct(FuncId id, std::span<const Operand> args) {
  switch (id) {
    case FuncId::printf:
      format(out_.str(), args[0].string_value(), args.subspan(1));
      break;
    case FuncId::print:
      print_args(out_.str(), args);
      break;
    case FuncId::println:
      println_args(out_.str(), args);
      break;
    default:
      return false;
  }
  printed_ = true;
  return true;
}

bool Machine::call_failed(FuncId id, const Error& e) {
  std::string m = "error calling ";
  m += function_name(id);
  m += ": ";
  m += e.text;
  return fail(std::move(m));
}

bool Machine::declare(const Pipeline& p, const Operand& v) {
  if (p.declarations.empty()) return true;
  if (!p.is_assign) {
    ++declarations_;
    for (const Key& d : p.declarations) vars_.push_back({d.name, v});
    return true;
  }
  ++assignments_;
  for (const Key& d : p.declarations) {
    bool found = false;
    for (std::size_t i = vars_.size(); i > var_base_;) {
      if (vars_[--i].name == d.name) {
        vars_[i].value = v;
        found = true;
        break;
      }
    }
    if (!found) return fail("undefined variable: " + d.name);
  }
  return true;
}

}  // namespace jr::tmpl::exec_internal
