// Parsing template text into a parsed template.
//
//   auto tmpl = jr::tmpl::parse("", "{{range .items}}{{.name}},{{end}}");
//   if (!tmpl) fatal(tmpl.error());   // "template: :1: unexpected EOF"
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "template/parse/ast.h"
#include "template/parse/program.h"

namespace jr::tmpl {

struct NamedTemplate {
  std::string name;
  Body body;
};

// A set of templates sharing one text: the main template (the empty name when not replaced by
// a definition) and those of its define and block actions. Immutable after parse(); safe to
// read from many threads.
class Template {
 public:
  Template() = default;
  Template(Template&& other) noexcept;
  Template& operator=(Template&& other) noexcept;

  // The named template, or nullptr.
  const NamedTemplate* lookup(std::string_view name) const;
  // The main template: the one whose name is the name given to parse().
  const NamedTemplate& main() const;
  const std::string& name() const { return name_; }
  // The bodies of all its templates laid out for execution, and the hints executions share.
  const Program& program() const { return program_; }

  // Location of a position for error messages: line from 1, column in bytes from 0.
  int line(Pos pos) const;
  int column(Pos pos) const;

 private:
  friend Result<Template> parse(std::string_view name, std::string_view text);
  std::string name_;
  std::string text_;
  std::vector<Pos> line_starts_;  // position of the first byte of each line
  std::map<std::string, NamedTemplate, std::less<>> templates_;
  const NamedTemplate* main_ = nullptr;  // in templates_, or nullptr when it has none
  Program program_;                      // points into templates_
};

// Parses text under the given template name. On failure returns the first error, framed
// "template: NAME:LINE: MESSAGE" and placed (Error::at) at the byte of the token at which it
// was found; the line in the text is that byte's. Handles any input (deep nesting, megabytes, invalid UTF-8)
// without exhausting the stack: pipelines and structures are parsed from explicit stacks.
// Positions are 32-bit, so a text of 4 GiB or more is refused ("template text too long").
Result<Template> parse(std::string_view name, std::string_view text);

// Canonical texts of elements, as execution errors quote them.
std::string text_of(const Term& t);
std::string text_of(const Command& c);
std::string text_of(const Pipeline& p);
std::string text_of(const Node& n);  // "{{.a | len}}", "{{template \"x\" .}}"

// The predefined function of that name, if any.
std::optional<FuncId> find_function(std::string_view name);
std::string_view function_name(FuncId id);

}  // namespace jr::tmpl
