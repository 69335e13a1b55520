// Run-time values of template execution: what commands yield, variables hold and functions
// take and return. Document values are views into their document (or into the execution's
// Scratch); strings are views into the document, the template text or the Scratch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/value.h"

namespace jr::tmpl {

// The engine works on the decoded document's values and names them as its own.
using json::Kind;
using json::Member;
using json::Value;

// Type names of the three container-ish types, used the same in every message and by %T.
inline constexpr std::string_view kListTypeName = "[]any";
inline constexpr std::string_view kObjectTypeName = "map[string]any";
inline constexpr std::string_view kDynamicTypeName = "any";

struct Operand {
  enum class Kind : std::uint8_t {
    absent,    // no value: missing key, null after a command boundary, nil literal
    doc,       // a document value (null included), see `dynamic`
    integer,   // signed 64-bit: integer and character literals, len
    byte,      // unsigned 8-bit: a byte taken from a string by index
    floating,  // float literal (a document number is `doc`)
    complex,   // complex literal: `f` real part, `imag` imaginary part
    string,    // string literal or function result (a document string is `doc`)
    boolean,   // boolean literal or function result
  };

  Kind kind = Kind::absent;
  // For doc: the value was taken out of a list or object (key access, range) and has not
  // passed a command boundary; messages name its type kDynamicTypeName, whatever it holds.
  bool dynamic = false;
  bool b = false;
  std::uint8_t u8 = 0;
  // The payload of the kind: only the member it names is read. Operands are copied into
  // frames, variables and arguments all the time, so they stay at 32 bytes.
  union {
    std::int64_t i;      // integer
    double f;            // floating, and the real part of complex
    Value doc;           // doc
    std::string_view s;  // string
  };
  double imag = 0;  // complex: the imaginary part

  Operand() : i(0) {}

  static Operand absent() { return {}; }
  static Operand document(const Value& v, bool dynamic) {
    Operand o;
    o.kind = Kind::doc;
    o.doc = v;
    o.dynamic = dynamic;
    return o;
  }
  static Operand integer(std::int64_t v) {
    Operand o;
    o.kind = Kind::integer;
    o.i = v;
    return o;
  }
  static Operand byte(std::uint8_t v) {
    Operand o;
    o.kind = Kind::byte;
    o.u8 = v;
    return o;
  }
  static Operand floating(double v) {
    Operand o;
    o.kind = Kind::floating;
    o.f = v;
    return o;
  }
  static Operand complex(double re, double im) {
    Operand o;
    o.kind = Kind::complex;
    o.f = re;
    o.imag = im;
    return o;
  }
  static Operand string(std::string_view v) {
    Operand o;
    o.kind = Kind::string;
    o.s = v;
    return o;
  }
  static Operand boolean(bool v) {
    Operand o;
    o.kind = Kind::boolean;
    o.b = v;
    return o;
  }

  bool is_absent() const { return kind == Kind::absent; }
  bool is_null() const { return kind == Kind::doc && doc.is_null(); }
  bool is_nil() const { return is_absent() || is_null(); }  // null or absent
  // A string of either origin (literal/result or document string).
  bool is_string() const { return kind == Kind::string || (kind == Kind::doc && doc.is_string()); }
  std::string_view string_value() const { return kind == Kind::string ? s : doc.string(); }
};
static_assert(sizeof(Operand) == 32);
static_assert(std::is_trivially_copyable_v<Operand>);

// The type name of a value in messages and for %T: "float64", "string", "bool", "int",
// "uint8", "complex128", kListTypeName, kObjectTypeName, or kDynamicTypeName for a dynamic
// document value. Precondition: not absent.
inline std::string_view type_name(const Operand& v) {
  switch (v.kind) {
    case Operand::Kind::absent:
      return "<nil>";  // outside the contract; a harmless text rather than a crash
    case Operand::Kind::doc:
      if (v.dynamic) return kDynamicTypeName;
      switch (v.doc.kind()) {
        case Kind::null:
          return kDynamicTypeName;  // a null reaching a message is always a member or element
        case Kind::boolean:
          return "bool";
        case Kind::number:
          return "float64";
        case Kind::string:
          return "string";
        case Kind::list:
          return kListTypeName;
        case Kind::object:
          return kObjectTypeName;
      }
      return kDynamicTypeName;
    case Operand::Kind::integer:
      return "int";
    case Operand::Kind::byte:
      return "uint8";
    case Operand::Kind::floating:
      return "float64";
    case Operand::Kind::complex:
      return "complex128";
    case Operand::Kind::string:
      return "string";
    case Operand::Kind::boolean:
      return "bool";
  }
  return kDynamicTypeName;
}

// The truth of a value: absent, null, false, zero, empty string/list/object are false.
inline bool truth(const Operand& v) {
  switch (v.kind) {
    case Operand::Kind::absent:
      return false;
    case Operand::Kind::doc: {
      const Value& d = v.doc;
      switch (d.kind()) {
        case Kind::null:
          return false;
        case Kind::boolean:
          return d.boolean();
        case Kind::number:
          return d.number() != 0;
        case Kind::string:
          return !d.string().empty();
        case Kind::list:
          return !d.list().empty();
        case Kind::object:
          return !d.object().empty();
      }
      return false;
    }
    case Operand::Kind::integer:
      return v.i != 0;
    case Operand::Kind::byte:
      return v.u8 != 0;
    case Operand::Kind::floating:
      return v.f != 0;
    case Operand::Kind::complex:
      return v.f != 0 || v.imag != 0;
    case Operand::Kind::string:
      return !v.s.empty();
    case Operand::Kind::boolean:
      return v.b;
  }
  return false;
}

// Storage that lives as long as one execution: strings and values that functions produce.
// Views handed out stay valid until the Scratch is destroyed, or until release() drops them.
// (A slice of a list needs no copy of its items: Value::make_list(keep(items.subspan(...))).)
// Constructing one allocates nothing, so an execution can always have one at hand.
class Scratch {
 public:
  std::string_view keep(std::string s) {
    return *strings_.emplace_back(std::make_unique<std::string>(std::move(s)));
  }
  const json::List& keep(json::List l) {
    return *values_.emplace_back(std::make_unique<json::List>(l));
  }

  // What has been kept so far. release(m) drops everything kept after mark() returned m; the
  // executor calls it once nothing can refer to those any more, so loops stay bounded.
  struct Mark {
    std::size_t strings = 0;
    std::size_t values = 0;
  };
  Mark mark() const { return {strings_.size(), values_.size()}; }
  void release(Mark m) {
    // Usually nothing was kept since the mark: only the comparison stays inline.
    if (strings_.size() > m.strings || values_.size() > m.values) [[unlikely]]
      drop(m);
  }

 private:
  [[gnu::noinline]] void drop(Mark m) {
    if (strings_.size() > m.strings) strings_.resize(m.strings);
    if (values_.size() > m.values) values_.resize(m.values);
  }

  std::vector<std::unique_ptr<std::string>> strings_;
  std::vector<std::unique_ptr<json::List>> values_;
};

}  // namespace jr::tmpl
