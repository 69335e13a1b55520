// Construction and destruction of the parsed form. Destruction frees nested pipelines and
// bodies from explicit work lists, so that deep nesting cannot exhaust the stack.
#include "template/parse/ast.h"

#include <utility>

namespace jr::tmpl {

Term::Term() = default;
Term::Term(Term&&) noexcept = default;
Term& Term::operator=(Term&&) noexcept = default;

Term::~Term() {
  if (!pipe) return;
  std::vector<std::unique_ptr<Pipeline>> pending;
  pending.push_back(std::move(pipe));
  while (!pending.empty()) {
    std::unique_ptr<Pipeline> p = std::move(pending.back());
    pending.pop_back();
    for (Command& c : p->commands) {
      for (Term& t : c.operands) {
        if (t.pipe) pending.push_back(std::move(t.pipe));
      }
    }
    // p is freed here; its terms hold no pipelines any more.
  }
}

Node::~Node() {
  if (body.empty() && else_body.empty()) return;
  std::vector<Body> pending;
  pending.push_back(std::move(body));
  pending.push_back(std::move(else_body));
  while (!pending.empty()) {
    Body b = std::move(pending.back());
    pending.pop_back();
    for (Node& n : b) {
      if (!n.body.empty()) pending.push_back(std::move(n.body));
      if (!n.else_body.empty()) pending.push_back(std::move(n.else_body));
    }
    // b is freed here; its nodes hold no bodies any more.
  }
}

}  // namespace jr::tmpl
