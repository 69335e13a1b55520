// Pipeline evaluation: commands left to right, each later one receiving the previous result as
// its final argument, on an explicit stack of pipeline frames so that parenthesized pipelines
// nest without native recursion.
#include <string>

#include "template/exec/machine.h"
#include "template/funcs/funcs.h"

namespace jr::tmpl::exec_internal {
namespace {

bool is_lazy(FuncId id) { return id == FuncId::and_ || id == FuncId::or_; }

// The command boundary: a null result becomes the absent value, and a value taken out of a
// list or object is from now on named by its own type.
void cross_boundary(Operand& v) {
  if (v.is_null()) {
    v = Operand::absent();
  } else {
    v.dynamic = false;
  }
}

}  // namespace

void Machine::push_pipe(const Pipeline& p, bool direct) {
  PipeFrame& f = pipes_.emplace_back();
  f.pipe = &p;
  f.direct = direct;
}

bool Machine::eval_pipeline(const Pipeline& p, const Operand& dot, Operand& result,
                            bool direct) {
  dot_ = &dot;
  printed_ = false;
  // Most pipelines are a single operand (".a.b", "$x") or calls whose parenthesized arguments
  // nest only a few levels: those are evaluated directly, nesting on the native stack at most
  // kMaxNativeNesting deep. Anything deeper runs on the explicit pipeline stack below.
  if (p.commands.size() == 1 && p.commands[0].operands.size() == 1) {
    const Term& t = p.commands[0].operands[0];
    if (t.kind != Term::Kind::function && t.kind != Term::Kind::pipeline) {
      if (!eval_head(t, false, result)) return false;
      cross_boundary(result);
      return declare(p, result);
    }
  }
  if (direct_eligible(p)) {
    ++nesting_;
    const bool ok = eval_direct(p, direct, result);
    --nesting_;
    return ok;
  }

  const std::size_t bottom = pipes_.size();
  const std::size_t vals_bottom = vals_.size();
  push_pipe(p, direct && p.declarations.empty());
  Step step = start_command(bottom);
  for (;;) {
    switch (step) {
      case Step::error:
        pipes_.resize(bottom);
        vals_.resize(vals_bottom);
        return false;
      case Step::descend:
        step = start_command(pipes_.size() - 1);
        break;
      case Step::value:
      case Step::more: {
        const std::size_t fi = pipes_.size() - 1;
        PipeFrame& f = pipes_[fi];
        cross_boundary(value_);
        if (f.cmd + 1 < f.pipe->commands.size()) {
          f.final_value = value_;
          f.has_final = true;
          ++f.cmd;
          step = start_command(fi);
          break;
        }
        if (!declare(*f.pipe, value_)) {
          step = Step::error;
          break;
        }
        pipes_.pop_back();
        if (pipes_.size() == bottom) {
          result = value_;
          return true;
        }
        step = resume(pipes_.size() - 1);
        break;
      }
    }
  }
}

Machine::Step Machine::start_command(std::size_t fi) {
  PipeFrame& f = pipes_[fi];
  const Command& c = f.pipe->commands[f.cmd];
  const Term& head = c.operands[0];
  const bool has_args = c.operands.size() > 1 || f.has_final;
  switch (head.kind) {
    case Term::Kind::function:
      if (head.keys.empty()) return start_call(fi, head.func);
      // A function name followed by keys: called without arguments, keys applied to its result.
      {
        Operand v;
        if (!call_niladic(head, v)) return Step::error;
        at(head);
        if (!apply_keys(v, head.keys, has_args, value_)) return Step::error;
      }
      return Step::value;
    case Term::Kind::pipeline:
      at(head);
      if (head.keys.empty() && has_args) {
        fail("can't give argument to non-function " + text_of(head));
        return Step::error;
      }
      f.wait = PipeFrame::Wait::head;
      push_pipe(*head.pipe, false);
      return Step::descend;
    default:
      if (!eval_head(head, has_args, value_)) return Step::error;
      return Step::value;
  }
}

Machine::Step Machine::start_call(std::size_t fi, FuncId id) {
  PipeFrame& f = pipes_[fi];
  const Command& c = f.pipe->commands[f.cmd];
  if (!check_count(id, c.operands.size() - 1, f.has_final)) {
    element_ = {Element::Kind::function_name, &c.operands[0]};
    return Step::error;
  }
  f.base = static_cast<std::uint32_t>(vals_.size());
  f.arg = 1;
  f.last = Operand::absent();
  return continue_args(fi);
}

Machine::Step Machine::continue_args(std::size_t fi) {
  PipeFrame& f = pipes_[fi];
  const Command& c = f.pipe->commands[f.cmd];
  const FuncId id = c.operands[0].func;
  while (f.arg < c.operands.size()) {
    const Term& t = c.operands[f.arg];
    if (t.kind == Term::Kind::pipeline) {
      at(t);
      f.wait = PipeFrame::Wait::arg;
      push_pipe(*t.pipe, false);
      return Step::descend;
    }
    Operand v;
    if (!eval_arg(t, id == FuncId::printf && f.arg == 1, v)) return Step::error;
    const Step s = take_arg(fi, v);
    if (s != Step::more) return s;
  }
  return finish_call(fi);
}

Machine::Step Machine::take_arg(std::size_t fi, const Operand& v) {
  PipeFrame& f = pipes_[fi];
  const FuncId id = f.pipe->commands[f.cmd].operands[0].func;
  ++f.arg;
  if (is_lazy(id)) {
    // and stops at the first false argument, or at the first true one; either returns it.
    if (truth(v) == (id == FuncId::or_)) {
      value_ = v;
      return Step::value;
    }
    f.last = v;
    return Step::more;
  }
  vals_.push_back(v);
  return Step::more;
}

Machine::Step Machine::finish_call(std::size_t fi) {
  PipeFrame& f = pipes_[fi];
  const Command& c = f.pipe->commands[f.cmd];
  const FuncId id = c.operands[0].func;
  if (is_lazy(id)) {
    value_ = f.has_final ? f.final_value : f.last;
    return Step::value;
  }
  if (f.has_final) {
    if (id == FuncId::printf && c.operands.size() == 1 && !check_string(f.final_value)) {
      return Step::error;
    }
    vals_.push_back(f.final_value);
  }
  element_ = {Element::Kind::command, &c};
  const std::span<const Operand> args(vals_.data() + f.base, vals_.size() - f.base);
  // The last command of a print action: the text functions write where the result would go.
  if (f.direct && f.cmd + 1 == f.pipe->commands.size() && write_direct(id, args)) {
    vals_.resize(f.base);
    value_ = Operand::absent();
    return Step::value;
  }
  Result<Operand> r = call_function(id, args, scratch_);
  vals_.resize(f.base);
  if (!r) {
    call_failed(id, r.error());
    return Step::error;
  }
  value_ = *r;
  return Step::value;
}

Machine::Step Machine::resume(std::size_t fi) {
  PipeFrame& f = pipes_[fi];
  const Command& c = f.pipe->commands[f.cmd];
  if (f.wait == PipeFrame::Wait::head) {
    const Term& head = c.operands[0];
    if (!head.keys.empty()) {
      at(head);
      const bool has_args = c.operands.size() > 1 || f.has_final;
      Operand v = value_;
      if (!apply_keys(v, head.keys, has_args, value_)) return Step::error;
    }
    return Step::value;
  }
  const Term& t = c.operands[f.arg];
  Operand v = value_;
  if (!t.keys.empty()) {
    at(t);
    if (!apply_keys(value_, t.keys, false, v)) return Step::error;
  }
  if (c.operands[0].func == FuncId::printf && f.arg == 1) {
    at(t);
    if (!check_string(v)) return Step::error;
  }
  const Step s = take_arg(fi, v);
  if (s != Step::more) return s;
  return continue_args(fi);
}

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
  Result<Operand> r = call_function(id, args, scratch_);
  vals_.resize(base);
  if (!r) return call_failed(id, r.error());
  result = *r;
  return true;
}

bool Machine::write_direct(FuncId id, std::span<const Operand> args) {
  switch (id) {
    case FuncId::printf:
      format(out_, args[0].string_value(), args.subspan(1));
      break;
    case FuncId::print:
      print_args(out_, args);
      break;
    case FuncId::println:
      println_args(out_, args);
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
