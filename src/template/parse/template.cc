#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "template/parse/parse.h"
#include "template/parse/parser.h"

namespace jr::tmpl {
namespace {

// In the order of FuncId.
constexpr std::array<std::string_view, 19> kFunctionNames = {
    "and", "call", "eq",  "ge", "gt",    "html",   "index",   "js",    "le",       "len",
    "lt",  "ne",   "not", "or", "print", "printf", "println", "slice", "urlquery",
};

// Positions are 32-bit offsets, so longer texts cannot be parsed.
constexpr std::size_t kMaxTextBytes = std::numeric_limits<Pos>::max();

}  // namespace

std::optional<FuncId> find_function(std::string_view name) {
  auto it = std::lower_bound(kFunctionNames.begin(), kFunctionNames.end(), name);
  if (it == kFunctionNames.end() || *it != name) return std::nullopt;
  return static_cast<FuncId>(it - kFunctionNames.begin());
}

std::string_view function_name(FuncId id) { return kFunctionNames[static_cast<std::size_t>(id)]; }

const NamedTemplate* Template::lookup(std::string_view name) const {
  auto it = templates_.find(name);
  return it == templates_.end() ? nullptr : &it->second;
}

// Moving the map keeps its elements where they are, so main_ and the targets of invocation
// nodes stay valid in the new owner; the one moved from holds no templates any more.
Template::Template(Template&& other) noexcept
    : name_(std::move(other.name_)),
      text_(std::move(other.text_)),
      line_starts_(std::move(other.line_starts_)),
      templates_(std::move(other.templates_)),
      main_(other.main_),
      program_(std::move(other.program_)) {
  other.templates_.clear();
  other.main_ = nullptr;
}

Template& Template::operator=(Template&& other) noexcept {
  if (this != &other) {
    name_ = std::move(other.name_);
    text_ = std::move(other.text_);
    line_starts_ = std::move(other.line_starts_);
    templates_ = std::move(other.templates_);
    main_ = other.main_;
    program_ = std::move(other.program_);
    other.templates_.clear();
    other.main_ = nullptr;
  }
  return *this;
}

const NamedTemplate& Template::main() const {
  static const NamedTemplate kEmpty;  // for a Template not made by parse()
  return main_ ? *main_ : kEmpty;
}

int Template::line(Pos pos) const {
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), pos);
  return static_cast<int>(it - line_starts_.begin());
}

int Template::column(Pos pos) const {
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), pos);
  return static_cast<int>(pos - *(it - 1));
}

Result<Template> parse(std::string_view name, std::string_view text) {
  if (text.size() > kMaxTextBytes) {
    return Error{"template: " + std::string(name) + ":1: template text too long"};
  }
  Template t;
  t.name_ = std::string(name);
  detail::Parser parser(name, text);
  if (!parser.run(t.templates_)) return parser.error();
  t.main_ = t.lookup(t.name_);
  // Every invocation learns its target now that all definitions are known, and every plain
  // print action its operand. An explicit work list of bodies, as nesting has no limit.
  std::vector<Body*> bodies;
  for (auto& [n, named] : t.templates_) bodies.push_back(&named.body);
  while (!bodies.empty()) {
    Body* b = bodies.back();
    bodies.pop_back();
    for (Node& node : *b) {
      if (node.kind == Node::Kind::template_) node.target = t.lookup(node.name);
      if (node.kind == Node::Kind::action && node.pipe && node.pipe->declarations.empty() &&
          node.pipe->commands.size() == 1 && node.pipe->commands[0].operands.size() == 1) {
        const Term& term = node.pipe->commands[0].operands[0];
        if (term.kind == Term::Kind::field || term.kind == Term::Kind::variable) {
          node.plain = &term;
        }
      }
      if (!node.body.empty()) bodies.push_back(&node.body);
      if (!node.else_body.empty()) bodies.push_back(&node.else_body);
    }
  }
  std::vector<const NamedTemplate*> all;
  for (const auto& [n, named] : t.templates_) all.push_back(&named);
  t.program_ = compile(all, t.main_, parser.key_count());
  t.text_ = std::string(text);
  t.line_starts_.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') t.line_starts_.push_back(static_cast<Pos>(i + 1));
  }
  return t;
}

}  // namespace jr::tmpl
