// execute(): sets up one execution's state, runs the main template, frames the first error.
#include "template/exec/exec.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>

#include "template/exec/machine.h"
#include "template/funcs/funcs.h"
#include "text/text.h"

namespace jr::tmpl {

namespace {

// Room reserved in the output up front: the length of the template's last output (so a render
// grows its output once, if at all) with an eighth to spare, at least this much, so small
// renders never reallocate while growing,
constexpr std::size_t kInitialOutputBytes = 1024;
// and at most this much: a rare huge output does not make every later render reserve as much.
constexpr std::size_t kMaxReservedBytes = std::size_t{1} << 20;

Result<void> run(const Template& tmpl, const Value& data, std::string& out, bool walk_tree,
                 PrintWatch* watch) {
  std::atomic<std::size_t>& hint = tmpl.program().output_hint();
  const std::size_t last = hint.load(std::memory_order_relaxed);
  const std::size_t want = std::clamp(last + last / 8, kInitialOutputBytes, kMaxReservedBytes);
  const std::size_t start = out.size();
  if (out.capacity() - start < want) out.reserve(start + want);
  exec_internal::Machine m(tmpl, out, watch);
  // A fault while running (the output or the stacks failing to grow) ends this execution with
  // an error naming where it happened; it never leaves execute() as an exception.
  Result<void> r;
  try {
    r = m.run(data, walk_tree);
  } catch (const std::exception& e) {
    return m.fault(e.what());
  }
  if (r && out.size() - start != last) hint.store(out.size() - start, std::memory_order_relaxed);
  return r;
}

}  // namespace

Result<void> execute(const Template& tmpl, const Value& data, std::string& out, PrintWatch* watch) {
  // Only the tree walk tells a watch what each action printed; it prints the same.
  return run(tmpl, data, out, watch != nullptr, watch);
}

Result<void> execute_by_walking(const Template& tmpl, const Value& data, std::string& out) {
  return run(tmpl, data, out, true, nullptr);
}

namespace exec_internal {

Machine::Machine(const Template& tmpl, std::string& out, PrintWatch* watch)
    : tmpl_(tmpl), out_(out), watch_(watch), program_(tmpl.program()) {}

Result<void> Machine::run(const Value& data, bool walk_tree) {
  const NamedTemplate& main = tmpl_.main();
  // A null document is the absent value, as dot and as "$".
  const Operand root = data.is_null() ? Operand::absent() : Operand::document(data, false);
  template_name_ = &main.name;
  vars_.push_back({std::string_view(kRootVariable, 1), root});
  push_frame(Frame::Kind::call, main.body, root, 0);
  const bool ok = walk_tree ? walk() : run_program();
  out_.flush();
  if (!ok) return framed_error();
  return {};
}

Result<void> Machine::fault(std::string_view what) {
  message_ = what;  // the output is partial, for the caller to discard
  return framed_error();
}

Result<void> Machine::framed_error() const {
  Pos pos = 0;
  std::string element;
  switch (element_.kind) {
    case Element::Kind::none:
      break;
    case Element::Kind::term: {
      const auto* t = static_cast<const Term*>(element_.ptr);
      pos = t->pos;
      // A parenthesized pipeline keeps no text of its own (nesting would make that quadratic).
      element = t->kind == Term::Kind::pipeline ? text_of(*t) : t->text;
      break;
    }
    case Element::Kind::function_name: {
      const auto* t = static_cast<const Term*>(element_.ptr);
      pos = t->pos;
      element = function_name(t->func);
      break;
    }
    case Element::Kind::command: {
      const auto* c = static_cast<const Command*>(element_.ptr);
      pos = c->pos;
      element = text_of(*c);
      break;
    }
    case Element::Kind::node: {
      const auto* n = static_cast<const Node*>(element_.ptr);
      pos = n->pos;
      element = text_of(*n);
      break;
    }
  }
  std::string s = "template: ";
  s += tmpl_.name();
  s += ':';
  s += std::to_string(tmpl_.line(pos));
  s += ':';
  s += std::to_string(tmpl_.column(pos));
  s += ": executing ";
  text::append_quoted(s, template_name_ ? std::string_view(*template_name_) : std::string_view());
  s += " at <";
  s += element;
  s += ">: ";
  s += message_;
  return Error{std::move(s), pos};
}

}  // namespace exec_internal
}  // namespace jr::tmpl
