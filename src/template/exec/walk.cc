// Walking template bodies on the explicit frame stack: text, print actions and the control
// structures if, with, range (with break and continue) and template invocation.
#include <charconv>
#include <string>

#include "template/exec/exec.h"
#include "template/exec/machine.h"
#include "template/funcs/funcs.h"
#include "template/funcs/verbs.h"
#include "text/text.h"

namespace jr::tmpl::exec_internal {

void Machine::push_frame(Frame::Kind kind, const Body& body, const Operand& dot,
                         std::uint32_t var_mark) {
  Frame& f = frames_.emplace_back();
  f.kind = kind;
  f.var_mark = var_mark;
  f.next = body.data();
  f.end = body.data() + body.size();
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
      case Node::Kind::action: {
        const std::size_t begin = out_.size();
        // Printing a field or variable, the most common action, skips the general entry.
        if (!(n.plain && print_simple(*n.plain)) && !exec_action(n)) return false;
        if (watch_) [[unlikely]] {
          out_.flush();  // the watch reads what the action wrote in the caller's string
          watch_->printed(n, begin, out_.size());
        }
        break;
      }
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

// What a field or variable operand starts from: the dot, or the variable's value; nullptr for
// any other operand and for an undefined variable.
[[gnu::always_inline]] inline const Operand* Machine::simple_base(const Term& t) const {
  if (t.kind == Term::Kind::field) return &frames_.back().dot;
  if (t.kind == Term::Kind::variable) return find_variable(t.str);
  return nullptr;
}

// The most common action by far prints a field of the dot or of a variable: "{{.a.b}}",
// "{{$e.name}}", "{{$x}}". It is printed straight from the document; anything unusual on the
// way (a key on a non-object, an undefined variable) falls back to full evaluation, which
// reports the error. Nothing here has effects, so the fallback may start over.
[[gnu::flatten]] bool Machine::print_simple(const Term& t) {
  return print_from(simple_base(t), t.keys.data(), t.keys.size());
}

[[gnu::flatten]] bool Machine::print_ref(const Ref& r) {
  return print_from(ref_base(r), r.keys, r.key_count);
}

// Prints base with the keys applied, as print_simple describes; false for anything unusual.
[[gnu::always_inline]] inline bool Machine::print_from(const Operand* base, const Key* keys,
                                                       std::size_t count) {
  if (!base) return false;
  if (base->is_absent()) {
    out_ += "<no value>";
    return true;
  }
  if (base->kind != Operand::Kind::doc) {
    if (count != 0) return false;
    if (base->kind == Operand::Kind::string) {
      out_ += base->s;
    } else {
      print_operand(out_.str(), *base);
    }
    return true;
  }
  std::optional<Value> cur = base->doc;
  for (std::size_t k = 0; k < count; ++k) {
    if (!cur->is_object()) return false;
    cur = find_member(*cur, keys[k]);
    if (!cur) {
      out_ += "<no value>";
      return true;
    }
  }
  switch (cur->kind()) {
    case Kind::string:
      out_ += cur->string();
      return true;
    case Kind::null:  // null turns absent at the command boundary
      out_ += "<no value>";
      return true;
    default:
      print_operand(out_.str(), Operand::document(*cur, false));
      return true;
  }
}

// The value of a pipeline that is one field or variable operand without declarations, as
// eval_pipeline gives it, read straight from the document: "{{if .a.b}}", "{{range $x.items}}".
// Returns false, having done nothing that counts, for anything else and for anything unusual
// on the way (a key on a non-object, an undefined variable): the full evaluation then runs and
// reports any error.
bool Machine::simple_operand(const Pipeline& p, Operand& v) {
  if (p.commands.size() != 1 || p.commands[0].operands.size() != 1) return false;
  const Term& t = p.commands[0].operands[0];
  return operand_from(simple_base(t), t, t.keys.data(), t.keys.size(), v);
}

// The value of base with the keys applied, as simple_operand describes; t is the operand.
[[gnu::flatten]] bool Machine::operand_from(const Operand* base, const Term& t, const Key* keys,
                                            std::size_t count, Operand& v) {
  if (!base) return false;
  if (base->kind != Operand::Kind::doc) {
    if (count != 0 && !base->is_absent()) return false;
    if (count == 0) {
      v = *base;
    } else {
      set_absent(v);  // absent stays absent through any number of keys
    }
  } else {
    std::optional<Value> cur = base->doc;
    bool dynamic = base->dynamic;
    bool found = true;
    for (std::size_t k = 0; k < count; ++k) {
      if (!cur->is_object()) return false;
      cur = find_member(*cur, keys[k]);
      if (!cur) {
        found = false;
        break;
      }
      dynamic = true;
    }
    if (found) {
      set_doc(v, *cur, dynamic);
    } else {
      set_absent(v);
    }
  }
  at(t);
  cross_boundary(v);
  return true;
}

// The string a field, variable or string literal operand names, read straight from the
// document as eval_arg would give it; false, having done nothing that counts, for anything
// that is not a string or unusual on the way (a missing key, a key on a non-object, an
// undefined variable).
[[gnu::always_inline]] inline bool Machine::simple_string(const Term& t, std::string_view& s) {
  if (t.kind == Term::Kind::string) {
    s = t.str;
    return true;
  }
  const Operand* base = simple_base(t);
  if (!base) return false;
  if (base->kind != Operand::Kind::doc) {
    if (!t.keys.empty() || base->kind != Operand::Kind::string) return false;
    s = base->s;
    return true;
  }
  std::optional<Value> cur = base->doc;
  for (const Key& k : t.keys) {
    if (!cur->is_object()) return false;
    cur = find_member(*cur, k);
    if (!cur) return false;
  }
  if (!cur->is_string()) return false;
  s = cur->string();
  return true;
}

// An argument operand as eval_arg gives it, for the operands that cannot fail to evaluate
// once their base is there: the dot, a field or variable whose keys meet only objects, and
// string, integer and float literals. False, having done nothing that counts, for anything
// else.
[[gnu::always_inline]] inline bool Machine::simple_arg(const Term& t, Operand& v) {
  switch (t.kind) {
    case Term::Kind::dot:
      v = frames_.back().dot;
      return true;
    case Term::Kind::string:
      v = Operand::string(t.str);
      return true;
    case Term::Kind::number:
      if (t.number.kind == Number::Kind::integer) {
        v = Operand::integer(t.number.i);
        return true;
      }
      if (t.number.kind == Number::Kind::floating) {
        v = Operand::floating(t.number.f);
        return true;
      }
      return false;
    case Term::Kind::field:
    case Term::Kind::variable:
      break;
    case Term::Kind::pipeline:
      return simple_len(t, v);
    default:
      return false;
  }
  const Operand* base = simple_base(t);
  if (!base) return false;
  if (t.keys.empty()) {
    v = *base;
    return true;
  }
  if (base->is_absent()) {
    v = Operand::absent();
    return true;
  }
  if (base->kind != Operand::Kind::doc) return false;
  std::optional<Value> cur = base->doc;
  for (const Key& k : t.keys) {
    if (!cur->is_object()) return false;
    cur = find_member(*cur, k);
    if (!cur) {
      v = Operand::absent();
      return true;
    }
  }
  v = Operand::document(*cur, true);
  return true;
}

// "(len X)" of a list, object or string X that simple_arg reads: its length, as the full
// evaluation gives it. False, having done nothing that counts, for any other operand.
bool Machine::simple_len(const Term& t, Operand& v) {
  if (!t.keys.empty() || !t.pipe->declarations.empty() || t.pipe->commands.size() != 1) {
    return false;
  }
  const Command& c = t.pipe->commands[0];
  if (c.operands.size() != 2 || c.operands[0].kind != Term::Kind::function ||
      c.operands[0].func != FuncId::len || !c.operands[0].keys.empty() ||
      c.operands[1].kind == Term::Kind::pipeline) {
    return false;
  }
  Operand x;
  if (!simple_arg(c.operands[1], x) || x.kind != Operand::Kind::doc) return false;
  std::size_t len = 0;
  if (!doc_len(x.doc, len)) return false;
  v = Operand::integer(static_cast<std::int64_t>(len));
  return true;
}

// The length of a list, object or string; false for any other value.
bool doc_len(const Value& x, std::size_t& len) {
  switch (x.kind()) {
    case Kind::list:
      len = x.list().size();
      return true;
    case Kind::object:
      len = x.object().size();
      return true;
    case Kind::string:
      len = x.string().size();
      return true;
    default:
      return false;
  }
}

// The operands of c from `first` on, as simple_arg reads them, into room; false, having done
// nothing that counts, for more than room holds and for any that simple_arg does not read.
[[gnu::always_inline]] inline bool Machine::simple_args(const Command& c, std::size_t first,
                                                        ArgRoom& room) {
  const std::size_t count = c.operands.size() - first;
  if (count > kMaxSimpleArgs) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!simple_arg(c.operands[first + i], room.v[i])) return false;
  }
  return true;
}

// A print action "{{printf FORMAT ARGS}}", "{{print ARGS}}", "{{println ARGS}}" or "{{len X}}"
// whose operands simple_arg reads, written straight out. False, having written nothing, for
// anything else and anything unusual (too few arguments, len of a scalar): the full
// evaluation then runs and reports any error.
[[gnu::flatten]] bool Machine::print_call(const Node& n) {
  const Command& c = n.pipe->commands[0];
  ArgRoom room;
  if (!simple_args(c, 1, room)) return false;
  const std::size_t count = c.operands.size() - 1;
  Operand* const args = room.v;
  const std::span<const Operand> list(args, count);
  switch (c.operands[0].func) {
    case FuncId::printf:
      if (count == 0 || !args[0].is_string()) return false;
      format(out_.str(), args[0].string_value(), list.subspan(1));
      return true;
    case FuncId::print:
      print_args(out_.str(), list);
      return true;
    case FuncId::println:
      println_args(out_.str(), list);
      return true;
    case FuncId::len: {
      std::size_t len = 0;
      if (count != 1 || args[0].kind != Operand::Kind::doc || !doc_len(args[0].doc, len)) {
        return false;
      }
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, len);
      out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
      return true;
    }
    default:
      return false;
  }
}

// A printf call with a planned format (see PrintfPlan) whose arguments simple_arg reads,
// written straight out: the same bytes the format language writes for it. False, having
// written nothing, for anything else.
bool Machine::print_planned(const Node& n, const PrintfPlan& plan) {
  const Command& c = n.pipe->commands[0];
  ArgRoom room;
  if (!simple_args(c, 2, room)) return false;
  const Operand* const args = room.v;
  const FormatPiece* const pieces = program_.pieces().data() + plan.first;
  std::size_t next = 0;
  for (std::size_t k = 0; k < plan.count; ++k) {
    const FormatPiece& p = pieces[k];
    out_ += p.text;
    if (p.verb == 0) continue;
    const Operand& a = args[next++];
    char buf[detail::kFixedChars];
    switch (p.verb) {
      case 's':
      case 'v':
        if (a.is_string()) {
          out_ += a.string_value();
          continue;
        }
        [[fallthrough]];
      case 'd':
        if (p.verb != 's' && a.kind == Operand::Kind::integer) {
          const auto r = std::to_chars(buf, buf + sizeof buf, a.i);
          out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
          continue;
        }
        break;
      case 'q':
        if (a.is_string()) {
          detail::append_double_quoted(out_.str(), a.string_value(), false);
          continue;
        }
        break;
      case 'f': {
        if (p.precision < 0) break;
        detail::Spec spec;
        spec.has_prec = true;
        spec.prec = p.precision;
        const bool doc_number = a.kind == Operand::Kind::doc && a.doc.kind() == Kind::number;
        if (!doc_number && a.kind != Operand::Kind::floating) {
          detail::print_arg(out_.str(), detail::to_arg(a), 'f', spec);
          continue;
        }
        const double v = doc_number ? a.doc.number() : a.f;
        char* const end = buf + sizeof buf;
        if (const char* digits = detail::fixed_chars(end, v, p.precision)) {
          out_.append(digits, static_cast<std::size_t>(end - digits));
        } else {
          detail::fmt_float(out_.str(), v, 'f', spec);
        }
        continue;
      }
      default:
        break;
    }
    detail::print_arg(out_.str(), detail::to_arg(a), static_cast<unsigned char>(p.verb),
                      detail::Spec{});
  }
  return true;
}

// The value of "eq A B" or "ne A B" where both operands are strings as simple_string reads
// them, the usual condition ({{if eq .status "firing"}}): a boolean, as the full
// evaluation gives it. Returns false, having done nothing that counts, for anything else.
[[gnu::flatten]] bool Machine::simple_compare(const Pipeline& p, Operand& v) {
  if (p.commands.size() != 1) return false;
  const Command& c = p.commands[0];
  if (c.operands.size() != 3) return false;
  const Term& head = c.operands[0];
  if (head.kind != Term::Kind::function || !head.keys.empty() ||
      (head.func != FuncId::eq && head.func != FuncId::ne)) {
    return false;
  }
  std::string_view a, b;
  if (!simple_string(c.operands[1], a) || !simple_string(c.operands[2], b)) return false;
  element_ = {Element::Kind::command, &c};
  v = Operand::boolean((a == b) == (head.func == FuncId::eq));
  return true;
}

// An action other than the ones print_simple prints.
bool Machine::exec_action(const Node& n) {
  const Scratch::Mark mark = scratch_.mark();
  const std::uint64_t writes = declarations_ + assignments_;
  Operand v;
  if (!eval_pipeline(*n.pipe, frames_.back().dot, v, true)) return false;
  if (n.pipe->declarations.empty() && !printed_) print_operand(out_.str(), v);
  // Whatever the action produced is written out now, unless a variable holds it.
  if (writes == declarations_ + assignments_) scratch_.release(mark);
  return true;
}

// The value of an if or with pipeline, its declarations made.
bool Machine::condition(const Node& n, Operand& v) {
  if (n.pipe->declarations.empty() && (simple_operand(*n.pipe, v) || simple_compare(*n.pipe, v))) {
    return true;
  }
  const Scratch::Mark scratch_mark = scratch_.mark();
  const std::uint64_t writes = declarations_ + assignments_;
  if (!eval_pipeline(*n.pipe, frames_.back().dot, v, false)) return false;
  // An if condition is used up once read; a with keeps its value as the dot.
  if (n.kind == Node::Kind::if_ && writes == declarations_ + assignments_) {
    scratch_.release(scratch_mark);
  }
  return true;
}

bool Machine::exec_if_with(const Node& n) {
  const auto mark = static_cast<std::uint32_t>(vars_.size());
  Operand v;
  if (!condition(n, v)) return false;
  const bool chosen = truth(v);
  if (chosen) {
    // The dot of a new frame is copied before the push can move the stack.
    const Operand dot = n.kind == Node::Kind::with ? v : frames_.back().dot;
    push_frame(Frame::Kind::branch, n.body, dot, mark);
  } else {
    enter_else(n, mark);
  }
  return true;
}

// A structure whose main branch is not taken: its else branch, if it has one, runs in a frame
// of its own, where the variables its pipeline declared stay visible (a range's holding the
// pipeline's value); without one they are dropped. Returns whether there is an else branch.
bool Machine::enter_else(const Node& n, std::uint32_t mark) {
  if (!n.has_else) {
    vars_.resize(mark);
    return false;
  }
  const Operand dot = frames_.back().dot;
  push_frame(Frame::Kind::branch, n.else_body, dot, mark);
  return true;
}

bool Machine::exec_range(const Node& n) {
  std::uint32_t mark = 0;
  switch (begin_range(n, mark)) {
    case RangeStart::error:
      return false;
    case RangeStart::empty:
      enter_else(n, mark);
      return true;
    case RangeStart::started:
      return true;
  }
  return true;
}

// Evaluates a range's pipeline; for a non-empty list or object pushes the loop's state and
// frame and starts the first iteration. mark receives the variables to keep when it ends.
Machine::RangeStart Machine::begin_range(const Node& n, std::uint32_t& mark) {
  mark = static_cast<std::uint32_t>(vars_.size());
  Operand v;
  if (simple_operand(*n.pipe, v)) {
    if (!declare(*n.pipe, v)) return RangeStart::error;
  } else if (!eval_pipeline(*n.pipe, frames_.back().dot, v, false)) {
    return RangeStart::error;
  }
  RangeState r;
  if (v.kind == Operand::Kind::doc && v.doc.is_list()) {
    r.over_list = true;
    r.items = v.doc.list();
    r.count = static_cast<std::uint32_t>(r.items.size());
  } else if (v.kind == Operand::Kind::doc && v.doc.is_object()) {
    r.members = v.doc.object();
    r.count = static_cast<std::uint32_t>(r.members.size());
  } else if (!v.is_absent()) {
    std::string m = "range can't iterate over ";
    print_operand(m, v);
    fail(std::move(m));
    return RangeStart::error;
  }
  if (r.count == 0) return RangeStart::empty;
  r.range = &n;
  r.iter_mark = static_cast<std::uint32_t>(vars_.size());
  const std::vector<Key>& decls = n.pipe->declarations;
  r.decls = static_cast<std::uint8_t>(decls.size() < 2 ? decls.size() : 2);
  // The variables each iteration sets: declared by the range's own pipeline right below the
  // iteration mark, or, with "=", the nearest earlier ones of those names (the pipeline's own
  // assignment found them, and they stay where they are for the whole loop).
  std::uint32_t slots[2] = {0, 0};
  for (std::size_t d = 0; d < r.decls; ++d) {
    if (!n.pipe->is_assign) {
      slots[d] = static_cast<std::uint32_t>(r.iter_mark - r.decls + d);
      continue;
    }
    for (std::size_t i = vars_.size(); i > var_base_;) {
      if (vars_[--i].name == decls[d].name) {
        slots[d] = static_cast<std::uint32_t>(i);
        break;
      }
    }
  }
  if (r.decls == 2) {
    r.index_slot = slots[0];
    r.elem_slot = slots[1];
  } else {
    r.elem_slot = slots[0];
  }
  ranges_.push_back(r);
  Frame& f = frames_.emplace_back();
  f.kind = Frame::Kind::range;
  f.var_mark = mark;
  start_iteration(f, ranges_.back());
  return RangeStart::started;
}

// begin_range for a range over a resolved operand whose pipeline declares (or has no
// variables): the loop set up straight from the document; anything unusual goes the general
// way, which reports any error.
Machine::RangeStart Machine::begin_range_ref(const Node& n, const Ref& ref, std::uint32_t& mark) {
  // The value as simple_operand gives it, read straight from the document.
  const Operand* base = ref_base(ref);
  if (!base || base->kind != Operand::Kind::doc) return begin_range(n, mark);
  std::optional<Value> cur = base->doc;
  for (std::uint32_t k = 0; k < ref.key_count && cur; ++k) {
    if (cur->kind() != Kind::object) return begin_range(n, mark);
    cur = find_member(*cur, ref.keys[k]);
  }
  Operand v;
  if (cur && !cur->is_null()) {
    set_doc(v, *cur, false);  // past the command boundary
  }
  at(*ref.term);
  bool over_list = false;
  json::List items;
  json::Object members;
  std::uint32_t count = 0;
  if (v.kind == Operand::Kind::doc && v.doc.is_list()) {
    over_list = true;
    items = v.doc.list();
    count = static_cast<std::uint32_t>(items.size());
  } else if (v.kind == Operand::Kind::doc && v.doc.is_object()) {
    members = v.doc.object();
    count = static_cast<std::uint32_t>(members.size());
  } else if (!v.is_absent()) {
    return begin_range(n, mark);
  }
  mark = static_cast<std::uint32_t>(vars_.size());
  const std::vector<Key>& decls = n.pipe->declarations;
  if (!decls.empty()) {
    ++declarations_;
    for (const Key& d : decls) vars_.push_back({d.name, v});
  }
  if (count == 0) return RangeStart::empty;
  RangeState& r = ranges_.emplace_back();
  r.range = &n;
  r.over_list = over_list;
  r.items = items;
  r.members = members;
  r.count = count;
  r.iter_mark = static_cast<std::uint32_t>(vars_.size());
  r.decls = static_cast<std::uint8_t>(decls.size());
  if (r.decls == 2) {
    r.index_slot = r.iter_mark - 2;
    r.elem_slot = r.iter_mark - 1;
  } else if (r.decls == 1) {
    r.elem_slot = r.iter_mark - 1;
  }
  Frame& f = frames_.emplace_back();
  f.kind = Frame::Kind::range;
  f.var_mark = mark;
  start_iteration(f, r);
  return RangeStart::started;
}

bool Machine::end_frame() {
  Frame& f = frames_.back();
  switch (f.kind) {
    case Frame::Kind::branch:
      vars_.resize(f.var_mark);
      frames_.pop_back();
      break;
    case Frame::Kind::range:
      next_iteration();
      break;
    case Frame::Kind::call:
      end_call();
      break;
  }
  return true;
}

// The end of a template's body, its call frame on top: back to the caller's variables and
// name, if it has a caller.
void Machine::end_call() {
  vars_.resize(frames_.back().var_mark);
  frames_.pop_back();
  if (!calls_.empty()) {
    var_base_ = calls_.back().caller_var_base;
    template_name_ = calls_.back().caller_name;
    calls_.pop_back();
    --depth_;
  }
}

void Machine::exec_break(bool is_break) {
  if (!unwind_to_range()) return;
  Frame& f = frames_.back();
  if (is_break) {
    end_range();
  } else {
    f.next = f.end;  // end_frame moves on to the next element
  }
}

// Unwinds the if/with branches between here and the innermost range, and returns whether
// there is one. The parser admits break and continue only inside a range body of the same
// template, so no call frame intervenes.
bool Machine::unwind_to_range() {
  while (!frames_.empty() && frames_.back().kind == Frame::Kind::branch) frames_.pop_back();
  return !frames_.empty() && frames_.back().kind == Frame::Kind::range;
}

// Leaves the innermost loop at once, its frame on top.
void Machine::end_range() {
  vars_.resize(frames_.back().var_mark);
  frames_.pop_back();
  ranges_.pop_back();
}

bool Machine::exec_template(const Node& n, const Ref* ref) {
  element_ = {Element::Kind::node, &n};
  const NamedTemplate* t = n.target;
  if (!t) return fail("template " + text::quote(n.name) + " not defined");
  if (depth_ >= kMaxTemplateDepth) {
    return fail("exceeded maximum template depth (" + std::to_string(kMaxTemplateDepth) + ")");
  }
  Operand v;
  if (ref && operand_from(ref_base(*ref), *ref->term, ref->keys, ref->key_count, v)) {
    // the value, read from where the compiler placed it
  } else if (n.pipe && !(n.pipe->declarations.empty() && simple_operand(*n.pipe, v)) &&
             !eval_pipeline(*n.pipe, frames_.back().dot, v, false)) {
    return false;
  }
  const auto base = static_cast<std::uint32_t>(vars_.size());
  calls_.push_back({template_name_, var_base_});
  push_frame(Frame::Kind::call, t->body, v, base);
  var_base_ = base;
  vars_.push_back({std::string_view(kRootVariable, 1), v});
  template_name_ = &t->name;
  ++depth_;
  return true;
}

}  // namespace jr::tmpl::exec_internal
