// The compiled form of a parsed template: every body laid out once as a flat list of
// instructions, the control structures as jumps, adjacent texts joined into one and carried
// by the instruction after them. Execution
// runs it with a program counter instead of walking the nodes; the instructions point back
// into the parsed tree for everything else (pipelines, operands, error positions).
//
// Also the run-time hints that all executions of the template share: where in an object each
// key was found last, and how long the last output was. They are relaxed atomics, written
// only when they change, so executions on many threads stay safe and a template whose
// documents keep one shape reads them without writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "template/parse/ast.h"

namespace jr::tmpl {

struct NamedTemplate;

// Every instruction first appends the text laid out right before it (text()[text_at,
// text_at + text_size), nothing when text_size is 0), then does what its op says.
struct Instr {
  enum class Op : std::uint8_t {
    text,        // nothing more: a text with a jump target right after it
    print,       // a print action of one field or variable operand: node->plain
    print_call,  // a print action of one call of print, printf, println or len: node
    action,      // any other print action: node
    if_,         // node's condition; false: to a (the else branch, or the end when none)
    with,        // node's value; true: it becomes the dot of the branch; false: to a
    end_branch,  // the end of a branch that pushed a frame: pops it, on to b
    jump,        // on to b
    range,       // node's loop: first iteration from the next instruction; empty: to a
    next,        // the end of a loop body: back to a for the next element, or on to b
    break_,      // leaves the innermost loop
    continue_,   // goes on with the next element of the innermost loop
    call,        // invokes node's template, whose body starts at a
    ret,         // the end of a template's body: back to the caller, or done
  };
  Op op = Op::text;
  // if_: the condition or a branch declares variables, so the chosen branch runs in a frame
  // of its own that drops them at its end; with and range always do.
  bool scoped = false;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t text_at = 0;
  std::uint32_t text_size = 0;
  const Node* node = nullptr;
};

class Program {
 public:
  Program() = default;
  Program(Program&&) noexcept = default;
  Program& operator=(Program&&) noexcept = default;

  const std::vector<Instr>& code() const { return code_; }
  const std::string& text() const { return text_; }
  std::uint32_t entry() const { return entry_; }  // where the main template starts

  // Where the key numbered `slot` was found last, as a guess for the next lookup; nullptr
  // for a slot this program does not number.
  std::atomic<std::uint32_t>* key_hint(std::uint32_t slot) const {
    return slot < key_count_ ? &hints_->keys[slot] : nullptr;
  }
  // The length of the last output, or 0 before the first execution.
  std::atomic<std::size_t>& output_hint() const { return hints_->output; }

 private:
  friend Program compile(const std::vector<const NamedTemplate*>& templates,
                         const NamedTemplate* main, std::uint32_t key_count);
  struct Hints {
    explicit Hints(std::uint32_t keys) : keys(new std::atomic<std::uint32_t>[keys]()) {}
    std::unique_ptr<std::atomic<std::uint32_t>[]> keys;
    std::atomic<std::size_t> output{0};
  };
  std::vector<Instr> code_;
  std::string text_;
  std::uint32_t entry_ = 0;
  std::uint32_t key_count_ = 0;
  std::unique_ptr<Hints> hints_ = std::make_unique<Hints>(0);
};

// Lays out the bodies of templates (main among them, or nullptr when there is none) and
// sizes the key hints for keys numbered below key_count. Nothing recurses, however deep the
// bodies nest. Invocation targets must be resolved already.
Program compile(const std::vector<const NamedTemplate*>& templates, const NamedTemplate* main,
                std::uint32_t key_count);

}  // namespace jr::tmpl
