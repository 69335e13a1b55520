// Canonical texts of elements, written from an explicit stack so that deeply nested
// pipelines and structures need no recursion.
#include <variant>
#include <vector>

#include "template/parse/parse.h"
#include "text/text.h"

namespace jr::tmpl {
namespace {

// The keys of a parenthesised term need a type of their own: a plain const Term* on the stack
// would select the overload that writes the whole term again.
struct KeysOf {
  const Term* term;
};
using Piece = std::variant<std::string_view, const Node*, const Body*, const Pipeline*,
                           const Command*, const Term*, KeysOf>;

// The stack holds what is still to be written, the next piece on top. Its pointers and views own
// nothing, so the elements must outlive run().
class Writer {
 public:
  explicit Writer(Piece first) { stack_.push_back(first); }

  std::string run() {
    while (!stack_.empty()) {
      Piece p = stack_.back();
      // Popped before the visit, because the write it leads to may push and so reallocate the
      // stack.
      stack_.pop_back();
      std::visit([this](auto v) { write(v); }, p);
    }
    return std::move(out_);
  }

 private:
  void write(std::string_view s) { out_ += s; }

  void write(const Node* n) {
    switch (n->kind) {
      case Node::Kind::text:
        out_ += n->text;
        return;
      case Node::Kind::action:
        out_ += "{{";
        // Text added to out_ lands at once, while pushed pieces are written after this call
        // returns, so the opening braces can go out directly.
        push({n->pipe.get(), std::string_view("}}")});
        return;
      case Node::Kind::if_:
        return branch("{{if ", n);
      case Node::Kind::with:
        return branch("{{with ", n);
      case Node::Kind::range:
        return branch("{{range ", n);
      case Node::Kind::template_:
        out_ += "{{template ";
        text::append_quoted(out_, n->name);
        // Without an argument the pipe is null, and the closing braces follow the name directly.
        if (n->pipe) {
          out_ += ' ';
          push({n->pipe.get(), std::string_view("}}")});
        } else {
          out_ += "}}";
        }
        return;
      case Node::Kind::break_:
        out_ += "{{break}}";
        return;
      case Node::Kind::continue_:
        out_ += "{{continue}}";
        return;
    }
  }

  void branch(std::string_view open, const Node* n) {
    out_ += open;
    // Decided by has_else, not by else_body, so an empty else branch still shows its {{else}}.
    if (n->has_else) {
      push({n->pipe.get(), std::string_view("}}"), &n->body, std::string_view("{{else}}"),
            &n->else_body, std::string_view("{{end}}")});
    } else {
      push({n->pipe.get(), std::string_view("}}"), &n->body, std::string_view("{{end}}")});
    }
  }

  void write(const Body* b) {
    // Backwards, so that the first node ends on top and is popped first; an empty body adds
    // nothing.
    for (auto it = b->rbegin(); it != b->rend(); ++it) stack_.push_back(&*it);
  }

  void write(const Pipeline* p) {
    if (!p->declarations.empty()) {
      for (std::size_t i = 0; i < p->declarations.size(); ++i) {
        if (i > 0) out_ += ", ";
        out_ += p->declarations[i].name;
      }
      out_ += p->is_assign ? " = " : " := ";
    }
    // For commands a and b this pushes b, " | " and a, which pop as a | b; the test on i leaves no
    // separator before the first.
    for (std::size_t i = p->commands.size(); i-- > 0;) {
      stack_.push_back(&p->commands[i]);
      if (i > 0) stack_.push_back(std::string_view(" | "));
    }
  }

  void write(const Command* c) {
    for (std::size_t i = c->operands.size(); i-- > 0;) {
      stack_.push_back(&c->operands[i]);
      if (i > 0) stack_.push_back(std::string_view(" "));
    }
  }

  void write(const Term* t) {
    if (t->kind != Term::Kind::pipeline) {
      out_ += t->text;
      return;
    }
    out_ += '(';
    // With keys a and b the term ends in ").a.b".
    push({t->pipe.get(), std::string_view(")"), KeysOf{t}});
  }

  void write(KeysOf k) {
    for (const Key& key : k.term->keys) {
      out_ += '.';
      out_ += key.name;
    }
  }

  // Schedules pieces to be written in the given order.
  void push(std::initializer_list<Piece> pieces) {
    for (auto it = std::rbegin(pieces); it != std::rend(pieces); ++it) stack_.push_back(*it);
  }

  std::vector<Piece> stack_;
  std::string out_;
};

}  // namespace

std::string text_of(const Term& t) {
  if (t.kind != Term::Kind::pipeline) return t.text;
  return Writer(&t).run();
}
std::string text_of(const Command& c) { return Writer(&c).run(); }
std::string text_of(const Pipeline& p) { return Writer(&p).run(); }
std::string text_of(const Node& n) { return Writer(&n).run(); }

}  // namespace jr::tmpl
