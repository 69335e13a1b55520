// Helpers shared by the parser tests.
#pragma once

#include <string>
#include <string_view>

#include "template/parse/parse.h"

namespace jr::tmpl::testing {

// The canonical text of a body.
inline std::string text_of_body(const Body& body) {
  std::string out;
  for (const Node& n : body) out += text_of(n);
  return out;
}

// The canonical text of the main template, or the parse error.
inline std::string reparse(std::string_view text) {
  Result<Template> t = parse("", text);
  if (!t) return t.error().text;
  return text_of_body(t->main().body);
}

struct Case {
  const char* text;
  const char* want;  // canonical text of the main template, or the error
};

}  // namespace jr::tmpl::testing
