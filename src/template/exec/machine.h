// The execution machine behind execute(): private to the exec component.
//
// The thread's own stack never grows with the depth of the template or the document:
// - Bodies run on an explicit stack of frames (one per template invocation, if/with branch and
//   range loop), so 100000 nested invocations and any nesting of structures take heap, a
//   constant number of bytes per active level, not native stack.
// - Pipelines are evaluated directly while parenthesized pipelines nest at most
//   kMaxNativeNesting deep (a few hundred bytes of native stack per level, a few kilobytes in
//   all); a pipeline nested deeper is evaluated on an explicit stack of pipeline frames.
#pragma once

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"
#include "template/exec/exec.h"
#include "template/exec/operand.h"
#include "template/exec/output.h"
#include "template/exec/stack.h"
#include "template/parse/ast.h"
#include "template/parse/parse.h"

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
    call,    // the main template or an invoked one; its CallState is calls_.back()
    branch,  // the chosen branch of an if or with, or a range's else branch
    range,   // a range loop; its RangeState is ranges_.back()
  };
  Kind kind = Kind::branch;
  std::uint32_t var_mark = 0;  // variables to keep when the frame ends
  const Node* next = nullptr;  // the next element of the body
  const Node* end = nullptr;
  Operand dot;
};

// The iteration state of an active range loop.
struct RangeState {
  const Node* range = nullptr;
  bool over_list = false;
  json::List items;      // a list's elements, or
  json::Object members;  // an object's members, in key order
  std::uint32_t index = 0;
  std::uint32_t count = 0;
  std::uint32_t iter_mark = 0;  // variables at the start of each iteration
  // The variables an iteration sets: index then element, or just the element.
  std::uint32_t index_slot = 0;
  std::uint32_t elem_slot = 0;
  std::uint8_t decls = 0;
  // What functions had produced when the iteration began; dropped again at its end unless an
  // assignment may have kept some of it.
  Scratch::Mark scratch_mark;
  std::uint64_t assignments = 0;
  // Running the compiled program: where the loop's next instruction and its end are.
  std::uint32_t next_pc = 0;
  std::uint32_t exit_pc = 0;
};

// What the caller gets back when an invoked template ends.
struct CallState {
  const std::string* caller_name = nullptr;
  std::uint32_t caller_var_base = 0;
  std::uint32_t return_pc = 0;  // running the compiled program: where the caller goes on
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
  Machine(const Template& tmpl, std::string& out, PrintWatch* watch);
  // Runs the main template on data: its compiled program, or with `walk_tree` its parsed
  // tree (the same output and errors, for comparing the two, and for a watch).
  Result<void> run(const Value& data, bool walk_tree);
  // The error for a fault that interrupted run(), framed at the element evaluated last.
  Result<void> fault(std::string_view what);

 private:
  enum class Step : std::uint8_t { error, descend, value, more };
  enum class RangeStart : std::uint8_t { error, empty, started };

  // The compiled program (run.cc).
  bool run_program();

  // Body walk (walk.cc), and the steps of the control structures both ways share.
  bool walk();
  bool exec_action(const Node& n);
  const Operand* simple_base(const Term& t) const;
  const Operand* ref_base(const Ref& r) const;
  bool print_simple(const Term& t);
  bool print_ref(const Ref& r);
  bool print_scalar(const Value& v);
  bool print_from(const Operand* base, const Key* keys, std::size_t count);
  bool simple_operand(const Pipeline& p, Operand& v);
  bool operand_from(const Operand* base, const Term& t, const Key* keys, std::size_t count,
                    Operand& v);
  bool print_planned(const Node& n, const PrintfPlan& plan);
  RangeStart begin_range_ref(const Node& n, const Ref& r, std::uint32_t& mark);
  bool simple_string(const Term& t, std::string_view& s);
  bool simple_compare(const Pipeline& p, Operand& v);
  bool simple_arg(const Term& t, Operand& v);
  bool simple_len(const Term& t, Operand& v);
  union ArgRoom;
  bool simple_args(const Command& c, std::size_t first, ArgRoom& room);
  bool print_call(const Node& n);
  bool condition(const Node& n, Operand& v);
  bool exec_if_with(const Node& n);
  bool enter_else(const Node& n, std::uint32_t mark);
  bool exec_range(const Node& n);
  RangeStart begin_range(const Node& n, std::uint32_t& mark);
  bool next_iteration();
  // Invokes n's template; its value, when ref is given, is that resolved operand's.
  bool exec_template(const Node& n, const Ref* ref = nullptr);
  void exec_break(bool is_break);
  bool unwind_to_range();
  void end_range();
  bool end_frame();
  void end_call();
  void start_iteration(Frame& f, RangeState& r);
  void push_frame(Frame::Kind kind, const Body& body, const Operand& dot, std::uint32_t var_mark);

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
  bool direct_eligible(const Pipeline& p) const;
  bool eval_direct(const Pipeline& p, bool direct, Operand& result);
  bool call_direct(const Command& c, const Operand* final, bool direct, Operand& result);
  bool write_direct(FuncId id, std::span<const Operand> args);
  bool call_failed(FuncId id, const Error& e);
  bool declare(const Pipeline& p, const Operand& v);
  void push_pipe(const Pipeline& p, bool direct);

  // Operands (operand.cc).
  bool eval_head(const Term& t, bool has_args, Operand& v);
  bool eval_arg(const Term& t, bool string_param, Operand& v);
  bool check_string(const Operand& v);
  bool apply_keys(const Operand& receiver, const std::vector<Key>& keys, bool has_args, Operand& v);
  bool key_error(const Operand& receiver, const std::string& key);
  bool lookup_variable(const Term& t, Operand& v);
  // The member stored under key in an object, or nullptr.
  std::optional<Value> find_member(const Value& object, const Key& key);
  std::optional<Value> search_member(const json::Object& members, const Key& key);
  const Operand* find_variable(std::string_view name) const;
  bool literal(const Term& t, Operand& v);
  bool call_niladic(const Term& t, Operand& v);
  bool check_count(FuncId id, std::size_t written, bool has_final);

  bool fail(std::string message);
  Result<void> framed_error() const;
  void at(const Term& t) { element_ = {Element::Kind::term, &t}; }

  const Template& tmpl_;
  Output out_;
  PrintWatch* const watch_;  // told of each print action by the tree walk; usually none
  Stack<Frame, 16> frames_;
  Stack<RangeState, 8> ranges_;
  Stack<CallState, 8> calls_;
  Stack<Variable, 16> vars_;
  std::uint32_t var_base_ = 0;  // the "$" of the running template; lookups stop there
  Stack<PipeFrame, 8> pipes_;
  Stack<Operand, 16> vals_;  // evaluated arguments of the calls in progress
  Scratch scratch_;          // what functions produce, released when nothing refers to it any more
  // Variable writes so far: a value produced by a function outlives the action that made it
  // only through a declaration or an assignment.
  std::uint64_t declarations_ = 0;
  std::uint64_t assignments_ = 0;
  const Operand* dot_ = nullptr;  // the dot of the pipeline being evaluated
  // Pipelines evaluated directly (on the native stack) that are active; bounded.
  static constexpr int kMaxNativeNesting = 32;
  static constexpr std::size_t kMaxSimpleArgs = 8;  // print_call's arguments on the stack
  // Room for the arguments of a direct call, each set whole by simple_arg before it is read.
  union ArgRoom {
    ArgRoom() {}
    Operand v[kMaxSimpleArgs];
  };
  int nesting_ = 0;
  Operand value_;  // the value the last step produced
  bool printed_ = false;
  int depth_ = 0;  // active template invocations
  const std::string* template_name_ = nullptr;
  Element element_;
  std::string message_;
  const Program& program_;  // its key hints serve find_member
};

[[gnu::always_inline]] inline bool same_key(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         (a.empty() || (a[0] == b[0] && json::detail::same_bytes(a.data(), b.data(), a.size())));
}

// Objects up to this size are scanned without a guess.
inline constexpr std::size_t kNoGuessMembers = 3;

// Key access is the hottest path of rendering. Documents sent to one template mostly share
// their shape, and so do the objects of one list, so each key first tries the position where
// it was found last, by any execution of the template (a wrong guess is only a wasted
// comparison). The guess is written only when it changes.
[[gnu::always_inline]] inline std::optional<Value> Machine::find_member(const Value& object,
                                                                        const Key& key) {
  const json::Object members = object.object();
  if (members.size() > kNoGuessMembers) {
    if (const std::atomic<std::uint32_t>* hint = program_.key_hint(key.slot)) {
      const std::uint32_t guess = hint->load(std::memory_order_relaxed);
      if (guess < members.size() && members.key_is(guess, key.name)) {
        return members.value(guess);
      }
    }
  }
  return search_member(members, key);
}

// Prints a boolean or a whole number below a million, as print_operand does, straight to the
// output; false, having printed nothing, for any other value.
[[gnu::always_inline]] inline bool Machine::print_scalar(const Value& v) {
  const double d = v.number();  // the bits of a node that is no number are a NaN
  if (d > -1e6 && d < 1e6 && d != 0) {
    const auto whole = static_cast<std::int32_t>(d);
    if (static_cast<double>(whole) != d) return false;
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, whole);
    out_.append(digits, static_cast<std::size_t>(r.ptr - digits));
    return true;
  }
  if (v.kind() != Kind::boolean) return false;
  out_ += v.boolean() ? std::string_view("true") : std::string_view("false");
  return true;
}

bool doc_len(const Value& x, std::size_t& len);

inline bool is_lazy(FuncId id) { return id == FuncId::and_ || id == FuncId::or_; }

// The command boundary: a null result becomes the absent value, and a value taken out of a
// list or object is from now on named by its own type.
inline void cross_boundary(Operand& v) {
  if (v.is_null()) {
    v = Operand::absent();
  } else {
    v.dynamic = false;
  }
}

// Sets o to a document value in place. Building an Operand and copying it whole right after
// costs a store-forwarding stall on the copy; the hot paths set the fields that count instead.
inline void set_doc(Operand& o, const Value& v, bool dynamic) {
  o.kind = Operand::Kind::doc;
  o.doc = v;
  o.dynamic = dynamic;
}
inline void set_absent(Operand& o) { o.kind = Operand::Kind::absent; }

// Starting an iteration and moving to the next one run for every element of every loop, so
// they are inlined where they are used.
[[gnu::always_inline]] inline void Machine::start_iteration(Frame& f, RangeState& r) {
  r.scratch_mark = scratch_.mark();
  r.assignments = assignments_;
  const Value elem = r.over_list ? r.items[r.index] : r.members.value(r.index);
  set_doc(f.dot, elem, true);
  if (r.decls) {
    set_doc(vars_[r.elem_slot].value, elem, true);
    if (r.decls == 2) {
      Operand& index = vars_[r.index_slot].value;
      if (r.over_list) {
        index.kind = Operand::Kind::integer;
        index.i = r.index;
      } else {
        index.kind = Operand::Kind::string;
        index.s = r.members.key(r.index);
      }
    }
  }
  const Body& body = r.range->body;
  f.next = body.data();
  f.end = body.data() + body.size();
}

// The variable a resolved operand names: at its place, or looked up by name should anything
// have put another variable there; nullptr when undefined.
[[gnu::always_inline]] inline const Operand* Machine::ref_base(const Ref& r) const {
  if (!r.variable) return &frames_.back().dot;
  const std::size_t i = var_base_ + r.slot;
  if (i < vars_.size() && vars_[i].name.data() == r.name.data()) return &vars_[i].value;
  return find_variable(r.name);
}

// The end of an iteration of the innermost loop: starts the next one and returns true, or
// ends the loop, popping its frame, and returns false.
[[gnu::always_inline]] inline bool Machine::next_iteration() {
  Frame& f = frames_.back();
  RangeState& r = ranges_.back();
  // Variables declared in the body do not survive into the next iteration, and neither
  // does what functions produced for them, unless it was assigned to an outer variable.
  vars_.resize(r.iter_mark);
  if (r.assignments == assignments_) scratch_.release(r.scratch_mark);
  if (++r.index < r.count) {
    start_iteration(f, r);
    return true;
  }
  vars_.resize(f.var_mark);
  frames_.pop_back();
  ranges_.pop_back();
  return false;
}

}  // namespace jr::tmpl::exec_internal
