#include <algorithm>
#include <array>
#include <limits>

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

const NamedTemplate& Template::main() const {
  static const NamedTemplate kEmpty;  // for a Template not made by parse()
  auto it = templates_.find(name_);
  return it == templates_.end() ? kEmpty : it->second;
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
  if (!parser.run(t.templates_)) return Error{parser.error()};
  t.text_ = std::string(text);
  t.line_starts_.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') t.line_starts_.push_back(static_cast<Pos>(i + 1));
  }
  return t;
}

}  // namespace jr::tmpl
