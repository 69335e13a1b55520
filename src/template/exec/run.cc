// Running the compiled program: one instruction after another from a program counter. Frames
// still hold what the tree walk keeps in them (the dot, the variables to drop, the loop and
// call states), but only where a structure needs one: an if whose branches declare nothing
// pushes none. Everything an instruction evaluates goes through the same steps as the walk.
#include "template/exec/machine.h"
#include "template/funcs/funcs.h"

namespace jr::tmpl::exec_internal {

using Op = Instr::Op;

static_assert(Program::kTextSlack >= Output::kWide);

// One loop over one switch: the program's dispatch stays whole, so that every instruction is a
// jump within it and none a call.
bool Machine::run_program() {  // NOLINT(readability-function-size)
  const Instr* const code = program_.code().data();
  const char* const text = program_.text().data();
  const Ref* const refs = program_.refs().data();
  std::uint32_t pc = program_.entry();
  for (;;) {
    const Instr& in = code[pc++];
    if (in.text_size != 0) out_.append_followed(text + in.text_at, in.text_size);
    switch (in.op) {
      case Op::text:
        break;
      case Op::print:
        if (!print_simple(*in.node->plain) && !exec_action(*in.node)) return false;
        break;
      case Op::action:
        if (!exec_action(*in.node)) return false;
        break;
      case Op::print_ref: {
        // A field of a document value right here; other bases take the general way.
        const Ref& r = refs[in.aux];
        const Operand* base = ref_base(r);
        if (base && base->kind == Operand::Kind::doc) {
          std::optional<Value> cur = base->doc;
          std::uint32_t k = 0;
          for (; k < r.key_count && cur && cur->is_object(); ++k) {
            cur = find_member(*cur, r.keys[k]);
          }
          if (!cur) {  // a missing member: absent
            out_ += "<no value>";
            break;
          }
          if (k == r.key_count) {
            if (cur->is_null()) {  // null turns absent at the command boundary
              out_ += "<no value>";
            } else if (cur->is_string()) {
              out_ += cur->string();
            } else if (!print_scalar(*cur)) {
              print_operand(out_.str(), Operand::document(*cur, false));
            }
            break;
          }
        }
        if (base && base->kind == Operand::Kind::string && r.key_count == 0) {
          out_ += base->s;  // a variable holding a key of the object a loop walks
          break;
        }
        if (!print_ref(r) && !exec_action(*in.node)) return false;
        break;
      }
      case Op::print_call:
        if (!print_call(*in.node) && !exec_action(*in.node)) return false;
        break;
      case Op::printf_:
        if (!print_planned(*in.node, program_.printfs()[in.aux]) && !exec_action(*in.node)) {
          return false;
        }
        break;
      case Op::if_equal: {
        // A string compared with the literal right here; anything else the general way.
        const Ref& r = refs[in.aux];
        const Command& c = in.node->pipe->commands[0];
        const Operand* base = ref_base(r);
        std::optional<Value> cur;
        if (base && base->kind == Operand::Kind::doc) cur = base->doc;
        for (std::uint32_t k = 0; k < r.key_count && cur; ++k) {
          if (cur->kind() != Kind::object) {
            cur.reset();
            break;
          }
          cur = find_member(*cur, r.keys[k]);
        }
        std::string_view a;
        if (cur && cur->is_string()) {
          a = cur->string();
        } else if (base && base->kind == Operand::Kind::string && r.key_count == 0) {
          a = base->s;
        } else {
          Operand v;
          if (!condition(*in.node, v)) return false;
          if (!truth(v)) pc = in.a;
          break;
        }
        element_ = {Element::Kind::command, &c};
        if ((a == c.operands[2].str) != (c.operands[0].func == FuncId::eq)) pc = in.a;
        break;
      }
      case Op::if_ref: {
        // The truth of a field of a document value right here; other bases and anything
        // unusual on the way take the general way.
        const Ref& r = refs[in.aux];
        const Operand* base = ref_base(r);
        if (base && base->kind == Operand::Kind::doc) {
          std::optional<Value> cur = base->doc;
          std::uint32_t k = 0;
          for (; k < r.key_count && cur && cur->is_object(); ++k) {
            cur = find_member(*cur, r.keys[k]);
          }
          if (!cur || k == r.key_count) {
            at(*r.term);
            // A missing member is absent, a null turns absent at the command boundary.
            if (!cur || !truth(Operand::document(*cur, false))) pc = in.a;
            break;
          }
        } else if (base && r.key_count == 0) {  // a variable holding a value of its own
          at(*r.term);
          if (!truth(*base)) pc = in.a;
          break;
        }
        Operand v;
        if (!operand_from(base, *r.term, r.keys, r.key_count, v) && !condition(*in.node, v)) {
          return false;
        }
        if (!truth(v)) pc = in.a;
        break;
      }
      case Op::if_:
      case Op::with: {
        const Node& n = *in.node;
        const auto mark = static_cast<std::uint32_t>(vars_.size());
        Operand v;
        if (!condition(n, v)) return false;
        const bool chosen = truth(v);
        if (!in.scoped) {
          if (!chosen) pc = in.a;
        } else if (chosen) {
          // The dot of a new frame is copied before the push can move the stack.
          const Operand dot = in.op == Op::with ? v : frames_.back().dot;
          push_frame(Frame::Kind::branch, n.body, dot, mark);
        } else {
          pc = enter_else(n, mark) ? in.a : in.b;
        }
        break;
      }
      case Op::end_branch:
        vars_.resize(frames_.back().var_mark);
        frames_.pop_back();
        pc = in.b;
        break;
      case Op::jump:
        pc = in.b;
        break;
      case Op::range:
      case Op::range_ref: {
        const Node& n = *in.node;
        std::uint32_t mark = 0;
        const RangeStart start =
            in.op == Op::range ? begin_range(n, mark) : begin_range_ref(n, refs[in.aux], mark);
        switch (start) {
          case RangeStart::error:
            return false;
          case RangeStart::empty:
            pc = enter_else(n, mark) ? in.a : in.b;
            break;
          case RangeStart::started:
            ranges_.back().next_pc = in.a - 1;
            ranges_.back().exit_pc = in.b;
            break;
        }
        break;
      }
      case Op::next:
        pc = next_iteration() ? in.a : in.b;
        break;
      case Op::break_:
      case Op::continue_:
        if (!unwind_to_range()) break;  // the parser admits neither outside a loop
        if (in.op == Op::continue_) {
          pc = ranges_.back().next_pc;
        } else {
          pc = ranges_.back().exit_pc;
          end_range();
        }
        break;
      case Op::call:
        if (!exec_template(*in.node, in.aux == kNoRef ? nullptr : &refs[in.aux])) return false;
        calls_.back().return_pc = pc;
        pc = in.a;
        break;
      case Op::ret:
        if (calls_.empty()) {
          end_call();
          return true;
        }
        pc = calls_.back().return_pc;
        end_call();
        break;
    }
  }
}

}  // namespace jr::tmpl::exec_internal
