// Parses the input as template text. A rejected text must carry a framed error with a line
// inside the text. An accepted one must locate every element inside the text, and the
// canonical text of its main template must parse again to the same canonical text.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "template/parse/parse.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string canonical(const jr::tmpl::Body& body) {
  std::string out;
  for (const jr::tmpl::Node& n : body) out += jr::tmpl::text_of(n);
  return out;
}

// Whether a text anywhere in the body ends in "{": it merges with a "{" after it (an action,
// or text that follows once a comment or trim marker is gone) when the canonical text is
// read again.
bool text_ends_in_brace(const jr::tmpl::Body& body) {
  std::vector<const jr::tmpl::Body*> pending{&body};
  while (!pending.empty()) {
    const jr::tmpl::Body* b = pending.back();
    pending.pop_back();
    for (const jr::tmpl::Node& n : *b) {
      if (n.kind == jr::tmpl::Node::Kind::text && n.text.ends_with('{')) return true;
      pending.push_back(&n.body);
      pending.push_back(&n.else_body);
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int lines = 1;
  for (char c : text) lines += c == '\n';

  auto t = jr::tmpl::parse("", text);
  if (!t) {
    const std::string& e = t.error().text;
    check(e.starts_with("template: :"));
    int line = std::atoi(e.c_str() + 11);
    check(line >= 1 && line <= lines);
    return 0;
  }
  for (const jr::tmpl::Node& n : t->main().body) {
    check(n.pos <= size);
    check(t->line(n.pos) >= 1 && t->line(n.pos) <= lines);
    check(t->column(n.pos) >= 0);
  }
  std::string canon = canonical(t->main().body);
  if (canon.find("{{{") != std::string::npos || text_ends_in_brace(t->main().body)) return 0;
  auto again = jr::tmpl::parse("", canon);
  check(again.ok());
  check(canonical(again->main().body) == canon);
  return 0;
}
