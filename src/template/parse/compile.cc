// Laying out parsed bodies as one flat program. The bodies are walked from an explicit stack
// of open branches, so nesting depth costs heap, never native stack.
#include <map>

#include "template/parse/parse.h"
#include "template/parse/program.h"
#include "text/ascii.h"

namespace jr::tmpl {
namespace {

using Op = Instr::Op;

bool declares(const Pipeline* p) { return p && !p->declarations.empty() && !p->is_assign; }

// Whether an element of the body itself (not of a structure inside it, which drops its own)
// adds variables that must be dropped at the end of the body.
bool body_declares(const Body& body) {
  for (const Node& n : body) {
    if ((n.kind == Node::Kind::action || n.kind == Node::Kind::template_) && declares(n.pipe.get()))
      return true;
  }
  return false;
}

bool plain_operand(const Term& t) {
  switch (t.kind) {
    case Term::Kind::dot:
    case Term::Kind::string:
    case Term::Kind::number:
    case Term::Kind::field:
    case Term::Kind::variable:
      return true;
    default:
      return false;
  }
}

// "(len X)" of a plain operand X.
bool length_of_plain(const Term& t) {
  if (t.kind != Term::Kind::pipeline || !t.keys.empty() || !t.pipe->declarations.empty() ||
      t.pipe->commands.size() != 1) {
    return false;
  }
  const std::vector<Term>& ops = t.pipe->commands[0].operands;
  return ops.size() == 2 && ops[0].kind == Term::Kind::function && ops[0].func == FuncId::len &&
         ops[0].keys.empty() && plain_operand(ops[1]);
}

// One command without declarations calling print, printf, println or len directly on plain
// operands or lengths of plain operands.
bool printing_call(const Pipeline& p) {
  if (!p.declarations.empty() || p.commands.size() != 1) return false;
  const Term& head = p.commands[0].operands[0];
  if (head.kind != Term::Kind::function || !head.keys.empty()) return false;
  switch (head.func) {
    case FuncId::print:
    case FuncId::printf:
    case FuncId::println:
    case FuncId::len:
      break;
    default:
      return false;
  }
  for (const Term& t : p.commands[0].operands) {
    if (&t != &head && !plain_operand(t) && !length_of_plain(t)) return false;
  }
  return true;
}

// The pieces of a printf format made only of what FormatPiece holds, appended to pieces;
// false, appending nothing, for any other format or when the directives do not use exactly
// `args` arguments.
bool plan_format(std::string_view f, std::size_t args, std::vector<FormatPiece>& pieces) {
  std::vector<FormatPiece> plan;
  std::size_t start = 0;  // the literal text being gathered
  std::size_t i = 0;
  while (i < f.size()) {
    if (f[i] != '%') {
      ++i;
      continue;
    }
    if (i + 1 >= f.size()) return false;
    const char c = f[i + 1];
    if (c == '%') {
      // The literal ends with the first "%"; the second starts the next one.
      plan.push_back({f.substr(start, i + 1 - start)});
      i += 2;
      start = i;
      continue;
    }
    FormatPiece d{f.substr(start, i - start)};
    if (text::is_ascii_letter(c)) {
      d.verb = c;
      i += 2;
    } else if (c == '.' && i + 3 < f.size() && text::is_ascii_digit(f[i + 2]) && f[i + 3] == 'f') {
      d.verb = 'f';
      d.precision = f[i + 2] - '0';
      i += 4;
    } else {
      return false;
    }
    plan.push_back(d);
    start = i;
  }
  plan.push_back({f.substr(start)});
  std::size_t directives = 0;
  for (const FormatPiece& p : plan) directives += p.verb != 0;
  if (directives != args) return false;
  pieces.insert(pieces.end(), plan.begin(), plan.end());
  return true;
}

// A branch being laid out: the body, the element to lay out next, and the structure it
// belongs to (nullptr for a template's own body).
struct Open {
  const Body* body = nullptr;
  std::size_t next = 0;
  const Node* owner = nullptr;
  std::uint32_t head = 0;  // the owner's instruction
  bool in_else = false;
  // The instruction ending the first branch, whose target is the end of the structure.
  std::uint32_t tail = 0;
  bool has_tail = false;
  // The variables in scope before the owner's pipeline, and how many it declares.
  std::uint32_t scope_mark = 0;
  std::uint32_t declared = 0;
};

class Compiler {
 public:
  Compiler(std::vector<Instr>& code, std::string& text, std::vector<Ref>& refs,
           std::vector<PrintfPlan>& printfs, std::vector<FormatPiece>& pieces)
      : code_(code), text_(text), refs_(refs), printfs_(printfs), pieces_(pieces) {}

  // Lays out one template's body, ending in ret, and returns where it starts.
  std::uint32_t body(const Body& body);
  const std::vector<std::uint32_t>& calls() const { return calls_; }

 private:
  // Appends an instruction, or turns a text right before it that nothing jumps past into
  // this instruction, which then writes the text first.
  std::uint32_t emit(Op op, const Node* node, bool scoped = false) {
    if (!joins_text()) code_.emplace_back();
    Instr& in = code_.back();
    in.op = op;
    in.node = node;
    in.scoped = scoped;
    return static_cast<std::uint32_t>(code_.size() - 1);
  }
  // Whether the last instruction is a text that the next instruction may carry: no jump
  // lands between the two.
  bool joins_text() const {
    return !code_.empty() && code_.back().op == Op::text && label_ != code_.size();
  }
  // The position of the next instruction, which something jumps to: no text joins across it.
  std::uint32_t label() {
    label_ = static_cast<std::uint32_t>(code_.size());
    return label_;
  }
  void element(const Node& n, std::vector<Open>& open);
  void close(Open o, std::vector<Open>& open);
  void append_text(const std::string& s);
  bool resolve(const Term& t, std::uint32_t& ref);
  void action(const Node& n);
  std::uint32_t declare(const Pipeline* p);

  std::vector<Instr>& code_;
  std::string& text_;
  std::vector<Ref>& refs_;
  std::vector<PrintfPlan>& printfs_;
  std::vector<FormatPiece>& pieces_;
  std::uint32_t label_ = 0;
  // The variables an execution has at this point of the body, from the template's "$" on:
  // the same layout the executor's variable stack has there.
  std::vector<std::string_view> scope_;
  std::vector<std::uint32_t> calls_;  // the call instructions, for their targets
};

void Compiler::append_text(const std::string& s) {
  if (s.empty()) return;
  const auto at = static_cast<std::uint32_t>(text_.size());
  text_ += s;
  // The texts are laid out in order, so a text joining the one before extends it.
  if (joins_text()) {
    code_.back().text_size += static_cast<std::uint32_t>(s.size());
    return;
  }
  Instr& in = code_.emplace_back();
  in.text_at = at;
  in.text_size = static_cast<std::uint32_t>(s.size());
}

// A field or variable operand as a Ref; false for any other operand and for a variable the
// layout does not place (it is looked up by name when it runs, and reported undefined).
bool Compiler::resolve(const Term& t, std::uint32_t& ref) {
  Ref r;
  if (t.kind == Term::Kind::variable) {
    std::size_t i = scope_.size();
    while (i > 0 && scope_[i - 1] != t.str) --i;
    if (i == 0) return false;
    r.variable = true;
    r.slot = static_cast<std::uint32_t>(i - 1);
    r.name = scope_[i - 1];
  } else if (t.kind != Term::Kind::field) {
    return false;
  }
  r.keys = t.keys.data();
  r.key_count = static_cast<std::uint32_t>(t.keys.size());
  r.term = &t;
  ref = static_cast<std::uint32_t>(refs_.size());
  refs_.push_back(r);
  return true;
}

// The variables a pipeline declares come into scope after it; returns how many.
std::uint32_t Compiler::declare(const Pipeline* p) {
  if (!declares(p)) return 0;
  for (const Key& d : p->declarations) scope_.emplace_back(d.name);
  return static_cast<std::uint32_t>(p->declarations.size());
}

void Compiler::action(const Node& n) {
  std::uint32_t ref = 0;
  if (n.plain) {
    if (resolve(*n.plain, ref)) {
      code_[emit(Op::print_ref, &n)].aux = ref;
    } else {
      emit(Op::print, &n);
    }
    return;
  }
  if (!printing_call(*n.pipe)) {
    emit(Op::action, &n);
    declare(n.pipe.get());
    return;
  }
  const std::vector<Term>& ops = n.pipe->commands[0].operands;
  const std::size_t first = pieces_.size();
  if (ops[0].func == FuncId::printf && ops.size() >= 2 && ops[1].kind == Term::Kind::string &&
      plan_format(ops[1].str, ops.size() - 2, pieces_)) {
    const auto plan = static_cast<std::uint32_t>(printfs_.size());
    printfs_.push_back(
        {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(pieces_.size() - first)});
    code_[emit(Op::printf_, &n)].aux = plan;
    return;
  }
  emit(Op::print_call, &n);
}

std::uint32_t Compiler::body(const Body& b) {
  const std::uint32_t start = label();
  scope_.assign(1, std::string_view(kRootVariable, 1));
  std::vector<Open> open;
  open.push_back(Open{&b});
  while (!open.empty()) {
    Open& o = open.back();
    if (o.next < o.body->size()) {
      const Node& n = (*o.body)[o.next++];
      element(n, open);  // may push onto open: o is not used after this
      continue;
    }
    const Open done = o;
    open.pop_back();
    close(done, open);
  }
  emit(Op::ret, nullptr);
  return start;
}

void Compiler::element(const Node& n, std::vector<Open>& open) {
  switch (n.kind) {
    case Node::Kind::text:
      append_text(n.text);
      return;
    case Node::Kind::action:
      action(n);
      return;
    case Node::Kind::break_:
      emit(Op::break_, &n);
      return;
    case Node::Kind::continue_:
      emit(Op::continue_, &n);
      return;
    case Node::Kind::template_: {
      const std::uint32_t at = emit(Op::call, &n);
      calls_.push_back(at);
      // A value that is one field or variable operand is read from its resolved place.
      const Pipeline* p = n.pipe.get();
      std::uint32_t ref = 0;
      code_[at].aux = p && p->declarations.empty() && p->commands.size() == 1 &&
                              p->commands[0].operands.size() == 1 &&
                              resolve(p->commands[0].operands[0], ref)
                          ? ref
                          : kNoRef;
      declare(p);
      return;
    }
    case Node::Kind::if_:
    case Node::Kind::with:
    case Node::Kind::range: {
      const bool scoped = n.kind != Node::Kind::if_ || declares(n.pipe.get()) ||
                          body_declares(n.body) || body_declares(n.else_body);
      Op op = n.kind == Node::Kind::if_    ? Op::if_
              : n.kind == Node::Kind::with ? Op::with
                                           : Op::range;
      // One operand, no arguments: an if that needs no frame, or a range that declares.
      const std::vector<Command>& cmds = n.pipe->commands;
      std::uint32_t ref = 0;
      const bool one = cmds.size() == 1 && cmds[0].operands.size() == 1 &&
                       (op == Op::if_ ? !scoped : op == Op::range && !n.pipe->is_assign);
      if (one && resolve(cmds[0].operands[0], ref)) op = op == Op::if_ ? Op::if_ref : Op::range_ref;
      // "if eq X "text"" or "if ne X "text"" on a resolved X, in no frame.
      if (op == Op::if_ && !scoped && cmds.size() == 1 && cmds[0].operands.size() == 3) {
        const std::vector<Term>& ops = cmds[0].operands;
        if (ops[0].kind == Term::Kind::function && ops[0].keys.empty() &&
            (ops[0].func == FuncId::eq || ops[0].func == FuncId::ne) &&
            ops[2].kind == Term::Kind::string && resolve(ops[1], ref)) {
          op = Op::if_equal;
        }
      }
      const std::uint32_t head = emit(op, &n, scoped);
      code_[head].aux = ref;
      Open o{&n.body, 0, &n, head};
      o.scope_mark = static_cast<std::uint32_t>(scope_.size());
      o.declared = declare(n.pipe.get());
      open.push_back(o);
      return;
    }
  }
}

// The end of a branch: of a template's body, or of either branch of a structure.
void Compiler::close(Open o, std::vector<Open>& open) {
  if (!o.owner) return;
  const Node& n = *o.owner;
  const bool scoped = code_[o.head].scoped;
  std::uint32_t last = 0;
  bool has_last = false;
  if (!o.in_else) {
    if (n.kind == Node::Kind::range) {
      label();  // continue lands here, past the end of the body's text
      last = emit(Op::next, &n);
      code_[last].a = o.head + 1;
      has_last = true;
    } else if (scoped) {
      last = emit(Op::end_branch, &n);
      has_last = true;
    } else if (n.has_else) {
      last = emit(Op::jump, &n);
      has_last = true;
    }
    code_[o.head].a = label();
    if (n.has_else) {
      // The else branch sees what the pipeline declared, not what the first branch did.
      scope_.resize(o.scope_mark + o.declared);
      open.push_back(
          Open{&n.else_body, 0, &n, o.head, true, last, has_last, o.scope_mark, o.declared});
      return;
    }
  } else if (scoped) {
    last = emit(Op::end_branch, &n);
    has_last = true;
  }
  scope_.resize(o.scope_mark);
  const std::uint32_t end = label();
  code_[o.head].b = end;
  if (o.has_tail) code_[o.tail].b = end;
  if (has_last) code_[last].b = end;
}

}  // namespace

Program compile(const std::vector<const NamedTemplate*>& templates, const NamedTemplate* main,
                std::uint32_t key_count) {
  Program p;
  p.hints_ = std::make_unique<Program::Hints>(key_count);
  p.key_count_ = key_count;
  Compiler c(p.code_, p.text_, p.refs_, p.printfs_, p.pieces_);
  std::map<const NamedTemplate*, std::uint32_t> entries;
  if (!main) p.entry_ = c.body(Body{});
  for (const NamedTemplate* t : templates) {
    const std::uint32_t at = c.body(t->body);
    entries[t] = at;
    if (t == main) p.entry_ = at;
  }
  p.text_.append(Program::kTextSlack, '\0');
  for (const std::uint32_t i : c.calls()) {
    Instr& in = p.code_[i];
    if (in.node->target) in.a = entries.at(in.node->target);
  }
  return p;
}

}  // namespace jr::tmpl
