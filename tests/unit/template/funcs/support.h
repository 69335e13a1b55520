// Test helpers: operands of every kind, document values decoded from JSON, and short calls.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "template/exec/operand.h"
#include "template/funcs/funcs.h"

namespace jr::tmpl::testing {

inline Operand I(std::int64_t v) { return Operand::integer(v); }
inline Operand U8(std::uint8_t v) { return Operand::byte(v); }
inline Operand F(double v) { return Operand::floating(v); }
inline Operand C(double re, double im) { return Operand::complex(re, im); }
inline Operand S(std::string_view v) { return Operand::string(v); }
inline Operand B(bool v) { return Operand::boolean(v); }
inline Operand Absent() { return Operand::absent(); }

// A decoded JSON document that stays alive as long as the object; members are handed out as
// field references hand them to functions (null members stay null, dynamic slots).
class Doc {
 public:
  explicit Doc(std::string json) : body_(std::make_unique<std::string>(std::move(json))) {
    auto r = json::decode(*body_);
    if (!r) ADD_FAILURE() << "bad test JSON: " << r.error().text;
    doc_ = std::make_unique<json::Document>(std::move(*r));
  }
  Operand root() const { return Operand::document(doc_->root(), false); }
  // The member `key` of the root object; absent when there is none.
  Operand operator[](std::string_view key) const {
    std::optional<Value> v = doc_->root().find(key);
    return v ? Operand::document(*v, true) : Operand::absent();
  }

 private:
  std::unique_ptr<std::string> body_;
  std::unique_ptr<json::Document> doc_;
};

// One shared document with a value of every kind, for tables of cases.
inline const Doc& doc() {
  static const Doc d(R"({
    "n": 3, "pi": 3.14159, "big": 1000000, "neg": -2.5, "zero": 0, "five": 5,
    "t": true, "f": false, "null": null,
    "s": "hello", "word": "h\u00e9llo", "empty": "", "k": "nokey",
    "list": [1, 2], "strs": ["a", "b"], "three": [10, 20, 30], "mixed": [1, "x", null, true],
    "nested": [[1], {"b": "y"}], "elist": [], "eobj": {},
    "obj": {"a": 1}, "obj2": {"b": [1, 2], "a": {"x": null}}, "nulls": {"m": null}
  })");
  return d;
}

inline std::string fmt(std::string_view format, std::initializer_list<Operand> args) {
  std::string out;
  jr::tmpl::format(out, format, std::span<const Operand>(args.begin(), args.size()));
  return out;
}

// The printed text of a successful result, or "ERR:" and the message.
inline std::string show(const Result<Operand>& r) {
  if (!r) return "ERR:" + r.error().text;
  std::string out;
  print_operand(out, *r);
  return out;
}

inline std::string call(FuncId id, std::initializer_list<Operand> args) {
  Scratch scratch;
  return show(call_function(id, std::span<const Operand>(args.begin(), args.size()), scratch));
}

}  // namespace jr::tmpl::testing

namespace jr::tmpl::testing {

// One printf case: a format, its arguments and the exact text it must give.
struct FormatCase {
  std::string format;
  std::vector<Operand> args;
  std::string want;
};

inline void expect_formats(const std::vector<FormatCase>& cases) {
  for (const FormatCase& c : cases) {
    std::string out;
    jr::tmpl::format(out, c.format, c.args);
    EXPECT_EQ(out, c.want) << "format " << ::testing::PrintToString(c.format);
  }
}

}  // namespace jr::tmpl::testing

namespace jr::tmpl::testing {

// One function call and the text it must give ("ERR:" and the message for a failure).
struct CallCase {
  FuncId id;
  std::vector<Operand> args;
  std::string want;
};

inline void expect_calls(const std::vector<CallCase>& cases) {
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const CallCase& c = cases[k];
    Scratch scratch;
    EXPECT_EQ(show(call_function(c.id, c.args, scratch)), c.want) << "case " << k;
  }
}

}  // namespace jr::tmpl::testing
