// Pipeline evaluation: commands left to right, each later one receiving the previous result as
// its final argument. The entry point picks direct evaluation (call.cc) for the usual shallow
// pipelines; the rest of this file evaluates any other pipeline on an explicit stack of
// pipeline frames, so parentheses may nest without limit and without native recursion.
#include <string>

#include "template/exec/machine.h"
#include "template/funcs/funcs.h"

namespace jr::tmpl::exec_internal {

void Machine::push_pipe(const Pipeline& p, bool direct) {
  PipeFrame& f = pipes_.emplace_back();
  f.pipe = &p;
  f.direct = direct;
}

bool Machine::eval_pipeline(const Pipeline& p, const Operand& dot, Operand& result, bool direct) {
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

}  // namespace jr::tmpl::exec_internal
