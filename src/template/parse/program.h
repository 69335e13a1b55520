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
#include <string_view>
#include <vector>

#include "template/parse/ast.h"

namespace jr::tmpl {

struct NamedTemplate;

// The name of the variable each template starts with; executions name it by this very text,
// so that a variable's name tells by its address which declaration made it.
inline constexpr char kRootVariable[] = "$";

// Every instruction first appends the text laid out right before it (text()[text_at,
// text_at + text_size), nothing when text_size is 0), then does what its op says.
struct Instr {
  enum class Op : std::uint8_t {
    text,        // nothing more: a text with a jump target right after it
    print,       // a print action of one field or variable operand: node->plain
    print_ref,   // the same, its operand resolved: refs()[aux]
    printf_,     // a printf call with a constant format: printfs()[aux]
    if_ref,      // an if on one resolved operand, refs()[aux], in no frame; false: to a
    if_equal,    // the same on "eq" or "ne" of a resolved operand and a string literal
    print_call,  // a print action of one call of print, printf, println or len: node
    action,      // any other print action: node
    if_,         // node's condition; false: to a (the else branch, or the end when none)
    with,        // node's value; true: it becomes the dot of the branch; false: to a
    end_branch,  // the end of a branch that pushed a frame: pops it, on to b
    jump,        // on to b
    range,       // node's loop: first iteration from the next instruction; empty: to a
    range_ref,   // the same, over one resolved operand, refs()[aux], declaring (not assigning)
    next,        // the end of a loop body: back to a for the next element, or on to b
    break_,      // leaves the innermost loop
    continue_,   // goes on with the next element of the innermost loop
    call,        // invokes node's template, whose body starts at a; with a resolved
                 // operand as its value when aux is not kNoRef: refs()[aux]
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
  std::uint32_t aux = 0;  // print_ref, if_ref, if_equal, range_ref, call: a ref; printf_: a plan
  const Node* node = nullptr;
};

// The aux of a call whose value is not one resolved operand.
inline constexpr std::uint32_t kNoRef = ~std::uint32_t{0};

// A field or variable operand as the compiler resolved it: the dot, or the variable that the
// layout of the bodies puts at a known place above the running template's "$", and the keys
// after it.
struct Ref {
  bool variable = false;
  std::uint32_t slot = 0;  // a variable: its place counted from the template's "$"
  // A variable: the name its declaration gave it (this very text, as every execution names
  // the variable it declares), to check that the variable found at its place is that one.
  std::string_view name;
  const Key* keys = nullptr;
  std::uint32_t key_count = 0;
  const Term* term = nullptr;
};

// A printf call whose format is a string literal made only of literal text, "%%" and the
// directives written without flags, width or argument index: a letter verb, or "." with one
// digit and "f". Split once: each piece is the literal text before a directive, then the
// directive applied to the next argument. There are as many directives as arguments.
struct FormatPiece {
  std::string_view text;
  char verb = 0;       // 0: the literal text only (the end of the format)
  int precision = -1;  // "%.Nf": N
};
struct PrintfPlan {
  std::uint32_t first = 0;  // pieces()[first, first + count)
  std::uint32_t count = 0;
};

class Program {
 public:
  Program() = default;
  Program(Program&&) noexcept = default;
  Program& operator=(Program&&) noexcept = default;

  const std::vector<Instr>& code() const { return code_; }
  // The instructions' texts, followed by kTextSlack more bytes that no instruction writes, so
  // that a short text can be copied in one wide move.
  const std::string& text() const { return text_; }
  static constexpr std::size_t kTextSlack = 16;
  std::uint32_t entry() const { return entry_; }  // where the main template starts
  const std::vector<Ref>& refs() const { return refs_; }
  const std::vector<PrintfPlan>& printfs() const { return printfs_; }
  const std::vector<FormatPiece>& pieces() const { return pieces_; }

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
  std::vector<Ref> refs_;
  std::vector<PrintfPlan> printfs_;
  std::vector<FormatPiece> pieces_;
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
