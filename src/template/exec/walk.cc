// Walking template bodies on the explicit frame stack: text, print actions and the control
// structures if, with, range (with break and continue) and template invocation.
#include <string>

#include "template/exec/exec.h"
#include "template/exec/machine.h"
#include "text/text.h"

namespace jr::tmpl::exec_internal {

void Machine::push_branch(const Body& body, const Operand& dot, std::uint32_t var_mark) {
  Frame& f = frames_.emplace_back();
  f.kind = Frame::Kind::branch;
  f.next = body.data();
  f.end = body.data() + body.size();
  f.var_mark = var_mark;
  f.dot = dot;
}

bool Machine::walk() {
  while (!frames_.empty()) {
    Frame& f = frames_.back();
    if (f.next == f.end) {
      end_frame();
      continue;
    }
    const Node& n = *f.next++;
    switch (n.kind) {
      case Node::Kind::text:
        out_.append(n.text);
        break;
      case Node::Kind::action:
        if (!exec_action(n)) return false;
        break;
      case Node::Kind::if_:
      case Node::Kind::with:
        if (!exec_if_with(n)) return false;
        break;
      case Node::Kind::range:
        if (!exec_range(n)) return false;
        break;
      case Node::Kind::template_:
        if (!exec_template(n)) return false;
        break;
      case Node::Kind::break_:
        exec_break(true);
        break;
      case Node::Kind::continue_:
        exec_break(false);
        break;
    }
  }
  return true;
}

bool Machine::exec_action(const Node& n) {
  Operand v;
  if (!eval_pipeline(*n.pipe, frames_.back().dot, v, true)) return false;
  if (n.pipe->declarations.empty() && !printed_) print_value(out_, v);
  return true;
}

bool Machine::exec_if_with(const Node& n) {
  const Operand dot = frames_.back().dot;
  const auto mark = static_cast<std::uint32_t>(vars_.size());
  Operand v;
  if (!eval_pipeline(*n.pipe, dot, v, false)) return false;
  if (truth(v)) {
    push_branch(n.body, n.kind == Node::Kind::with ? v : dot, mark);
  } else if (n.has_else) {
    push_branch(n.else_body, dot, mark);
  } else {
    vars_.resize(mark);
  }
  return true;
}

bool Machine::exec_range(const Node& n) {
  const Operand dot = frames_.back().dot;
  const auto mark = static_cast<std::uint32_t>(vars_.size());
  Operand v;
  if (!eval_pipeline(*n.pipe, dot, v, false)) return false;
  const Value* items = nullptr;
  const Member* members = nullptr;
  std::size_t count = 0;
  if (v.kind == Operand::Kind::doc && v.doc->kind() == Kind::list) {
    items = v.doc->list().data();
    count = v.doc->list().size();
  } else if (v.kind == Operand::Kind::doc && v.doc->kind() == Kind::object) {
    members = v.doc->object().data();
    count = v.doc->object().size();
  } else if (!v.is_absent()) {
    std::string m = "range can't iterate over ";
    print_value(m, v);
    return fail(std::move(m));
  }
  if (count == 0) {
    // The declared variables stay visible, holding the pipeline's value, in the else branch.
    if (n.has_else) {
      push_branch(n.else_body, dot, mark);
    } else {
      vars_.resize(mark);
    }
    return true;
  }
  Frame& f = frames_.emplace_back();
  f.kind = Frame::Kind::range;
  f.var_mark = mark;
  f.range = &n;
  f.items = items;
  f.members = members;
  f.count = static_cast<std::uint32_t>(count);
  f.iter_mark = static_cast<std::uint32_t>(vars_.size());
  start_iteration(f);
  return true;
}

void Machine::start_iteration(Frame& f) {
  const Node& n = *f.range;
  Operand index;
  if (f.items) {
    f.dot = Operand::document(f.items[f.index], true);
    index = Operand::integer(f.index);
  } else {
    f.dot = Operand::document(f.members[f.index].value, true);
    index = Operand::string(f.members[f.index].key);
  }
  const std::vector<Key>& decls = n.pipe->declarations;
  if (!decls.empty()) {
    const Operand* values[2] = {&f.dot, nullptr};
    if (decls.size() == 2) values[0] = &index, values[1] = &f.dot;
    if (!n.pipe->is_assign) {
      // Declared by the range's own pipeline, right below the iteration mark.
      const std::size_t first = f.iter_mark - decls.size();
      for (std::size_t d = 0; d < decls.size() && d < 2; ++d) vars_[first + d].value = *values[d];
    } else {
      // Assigned to the nearest earlier variables of those names (they exist: the pipeline's
      // own assignment found them).
      for (std::size_t d = 0; d < decls.size() && d < 2; ++d) {
        for (std::size_t i = vars_.size(); i > var_base_;) {
          if (vars_[--i].name == decls[d].name) {
            vars_[i].value = *values[d];
            break;
          }
        }
      }
    }
  }
  const Body& body = n.body;
  f.next = body.data();
  f.end = body.data() + body.size();
}

bool Machine::end_frame() {
  Frame& f = frames_.back();
  switch (f.kind) {
    case Frame::Kind::branch:
      vars_.resize(f.var_mark);
      frames_.pop_back();
      break;
    case Frame::Kind::range:
      // Variables declared in the body do not survive into the next iteration.
      vars_.resize(f.iter_mark);
      if (++f.index < f.count) {
        start_iteration(f);
      } else {
        vars_.resize(f.var_mark);
        frames_.pop_back();
      }
      break;
    case Frame::Kind::call:
      vars_.resize(f.var_mark);
      var_base_ = f.caller_var_base;
      if (f.caller_name) {
        template_name_ = f.caller_name;
        --depth_;
      }
      frames_.pop_back();
      break;
  }
  return true;
}

void Machine::exec_break(bool is_break) {
  // Unwind the if/with branches between here and the innermost range. The parser admits break
  // and continue only inside a range body of the same template, so no call frame intervenes.
  while (!frames_.empty() && frames_.back().kind == Frame::Kind::branch) frames_.pop_back();
  if (frames_.empty() || frames_.back().kind != Frame::Kind::range) return;
  Frame& r = frames_.back();
  if (is_break) {
    vars_.resize(r.var_mark);
    frames_.pop_back();
  } else {
    r.next = r.end;  // end_frame moves on to the next element
  }
}

bool Machine::exec_template(const Node& n) {
  element_ = {Element::Kind::node, &n};
  const NamedTemplate* t = tmpl_.lookup(n.name);
  if (!t) return fail("template " + text::quote(n.name) + " not defined");
  if (depth_ >= kMaxTemplateDepth) {
    return fail("exceeded maximum template depth (" + std::to_string(kMaxTemplateDepth) + ")");
  }
  Operand v;
  if (n.pipe && !eval_pipeline(*n.pipe, frames_.back().dot, v, false)) return false;
  Frame& f = frames_.emplace_back();
  f.kind = Frame::Kind::call;
  f.next = t->body.data();
  f.end = t->body.data() + t->body.size();
  f.var_mark = static_cast<std::uint32_t>(vars_.size());
  f.dot = v;
  f.caller_name = template_name_;
  f.caller_var_base = var_base_;
  var_base_ = static_cast<std::uint32_t>(vars_.size());
  vars_.push_back({"$", v});
  template_name_ = &t->name;
  ++depth_;
  return true;
}

}  // namespace jr::tmpl::exec_internal
