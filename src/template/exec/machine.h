// The execution machine behind execute(): private to the exec component.
//
// Neither template bodies nor pipelines are walked by native recursion. Bodies run on an
// explicit stack of frames (one per template invocation, if/with branch and range loop), and
// pipelines on a second explicit stack (one per parenthesized pipeline being evaluated). The
// thread's own stack therefore stays flat however deep invocations, structures or parentheses
// nest; the heap holds the frames, a constant number of bytes per active level, bounded for
// invocations by kMaxTemplateDepth.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "template/exec/stack.h"
#include "template/parse/ast.h"
#include "template/parse/parse.h"
#include "template/value/operand.h"
#include "template/value/value.h"

namespace jr::tmpl::exec_internal {

// The element an execution error names: the one evaluated last.
struct Element {
  enum class Kind : std::uint8_t { none, term, command, function_name, node };
  Kind kind = Kind::none;
  const void* ptr = nullptr;
};

struct Variable {
  std::string_view name;  // with its "$"
  Operand value;
};

// One level of the body walk.
struct Frame {
  enum class Kind : std::uint8_t {
    call,    // the main template or an invoked one
    branch,  // the chosen branch of an if or with, or a range's else branch
    range,   // a range loop over `items` or `members`
  };
  Kind kind = Kind::branch;
  const Node* next = nullptr;  // the next element of the body
  const Node* end = nullptr;
  std::uint32_t var_mark = 0;  // variables to keep when the frame ends
  Operand dot;
  // range
  const Node* range = nullptr;
  const Value* items = nullptr;
  const Member* members = nullptr;
  std::uint32_t index = 0;
  std::uint32_t count = 0;
  std::uint32_t iter_mark = 0;  // variables at the start of each iteration
  // call: what the caller gets back when the invoked template ends
  const std::string* caller_name = nullptr;
  std::uint32_t caller_var_base = 0;
};

// One parenthesized (or top-level) pipeline being evaluated.
struct PipeFrame {
  enum class Wait : std::uint8_t { head, arg };
  const Pipeline* pipe = nullptr;
  std::uint32_t cmd = 0;   // index of the current command
  std::uint32_t arg = 0;   // index of the operand being evaluated as an argument
  std::uint32_t base = 0;  // where the current call's evaluated arguments start in `vals_`
  Wait wait = Wait::head;  // what a finished child pipeline's value is for
  bool has_final = false;  // the previous command's result is piped into this one
  bool direct = false;     // a print action's pipeline: print/printf/println write to out
  Operand final_value;
  Operand last;  // and/or: the last argument evaluated
};

class Machine {
 public:
  Machine(const Template& tmpl, std::string& out);
  Result<void> run(const Value& data);

 private:
  enum class Step : std::uint8_t { error, descend, value, more };

  // Body walk (walk.cc).
  bool walk();
  bool exec_action(const Node& n);
  bool exec_if_with(const Node& n);
  bool exec_range(const Node& n);
  bool exec_template(const Node& n);
  void exec_break(bool is_break);
  bool end_frame();
  void start_iteration(Frame& f);
  void push_branch(const Body& body, const Operand& dot, std::uint32_t var_mark);

  // Pipelines (eval.cc). Evaluates p with `dot`; the result, after the command boundary, goes
  // to `result`. With `direct`, a final print/printf/println writes straight to out and sets
  // printed_.
  bool eval_pipeline(const Pipeline& p, const Operand& dot, Operand& result, bool direct);
  Step start_command(std::size_t fi);
  Step start_call(std::size_t fi, FuncId id);
  Step continue_args(std::size_t fi);
  Step take_arg(std::size_t fi, const Operand& v);
  Step finish_call(std::size_t fi);
  Step resume(std::size_t fi);
  bool declare(const Pipeline& p, const Operand& v);
  void push_pipe(const Pipeline& p, bool direct);

  // Operands (operand.cc).
  bool eval_head(const Term& t, bool has_args, Operand& v);
  bool eval_arg(const Term& t, bool string_param, Operand& v);
  bool check_string(const Operand& v);
  bool apply_keys(Operand receiver, const std::vector<Key>& keys, bool has_args, Operand& v);
  bool lookup_variable(const Term& t, Operand& v);
  bool literal(const Term& t, Operand& v);
  bool call_niladic(const Term& t, Operand& v);
  bool check_count(FuncId id, std::size_t written, bool has_final);

  bool fail(std::string message);
  Result<void> framed_error() const;
  Scratch& scratch();
  void at(const Term& t) { element_ = {Element::Kind::term, &t}; }

  const Template& tmpl_;
  std::string& out_;
  Stack<Frame, 16> frames_;
  Stack<Variable, 16> vars_;
  std::uint32_t var_base_ = 0;  // the "$" of the running template; lookups stop there
  Stack<PipeFrame, 8> pipes_;
  Stack<Operand, 16> vals_;  // evaluated arguments of the calls in progress
  std::optional<Scratch> scratch_;
  Operand dot_;    // the dot of the pipeline being evaluated
  Operand value_;  // the value the last step produced
  bool printed_ = false;
  int depth_ = 0;  // active template invocations
  const std::string* template_name_ = nullptr;
  Element element_;
  std::string message_;
};

// Appends what a print action writes for v ("<no value>" when absent).
void print_value(std::string& out, const Operand& v);

}  // namespace jr::tmpl::exec_internal
