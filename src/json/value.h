// Document values: what decoding a JSON request body yields, and their printed form.
//
// A Document owns everything its values point at (an arena of nodes and unescaped strings) and
// may also point into the body bytes it was decoded from, so the body must outlive it. Values
// are immutable after decoding and cheap to copy (16 bytes): lists and objects are spans into
// the arena. Object members are stored sorted by the bytes of their keys, unique.
//
//   auto doc = jr::json::decode(body);
//   if (!doc) reply_400(doc.error().text);
//   std::string out; jr::json::print(out, doc->root());   // "map[a:1 b:[x y]]"
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace jr::json {

inline constexpr std::size_t kMaxNestingDepth = 10000;  // open lists and objects at once

enum class Kind : std::uint8_t { null, boolean, number, string, list, object };

struct Member;

class Value {
 public:
  Value() = default;  // null
  static Value make_bool(bool b);
  static Value make_number(double d);
  static Value make_string(std::string_view s);          // s must outlive the value
  static Value make_list(std::span<const Value> items);  // items must outlive the value
  static Value make_object(std::span<const Member> sorted_members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool boolean() const { return u_.b; }
  double number() const { return u_.d; }
  std::string_view string() const { return {u_.s, size_}; }
  std::span<const Value> list() const;
  std::span<const Member> object() const;  // in ascending byte order of keys

  // The member stored under key, or nullptr when the object has none. Precondition: object.
  const Value* find(std::string_view key) const;

 private:
  union U {
    bool b;
    double d;
    const char* s;
    const Value* l;
    const Member* m;
  } u_{.d = 0};
  std::uint32_t size_ = 0;
  Kind kind_ = Kind::null;
};

struct Member {
  std::string_view key;
  Value value;
};

inline Value Value::make_bool(bool b) {
  Value v;
  v.kind_ = Kind::boolean;
  v.u_.b = b;
  return v;
}

inline Value Value::make_number(double d) {
  Value v;
  v.kind_ = Kind::number;
  v.u_.d = d;
  return v;
}

inline Value Value::make_string(std::string_view s) {
  Value v;
  v.kind_ = Kind::string;
  v.u_.s = s.data();
  v.size_ = static_cast<std::uint32_t>(s.size());
  return v;
}

inline Value Value::make_list(std::span<const Value> items) {
  Value v;
  v.kind_ = Kind::list;
  v.u_.l = items.data();
  v.size_ = static_cast<std::uint32_t>(items.size());
  return v;
}

inline Value Value::make_object(std::span<const Member> sorted_members) {
  Value v;
  v.kind_ = Kind::object;
  v.u_.m = sorted_members.data();
  v.size_ = static_cast<std::uint32_t>(sorted_members.size());
  return v;
}

inline std::span<const Value> Value::list() const {
  if (kind_ != Kind::list) return {};
  return {u_.l, size_};
}

inline std::span<const Member> Value::object() const {
  if (kind_ != Kind::object) return {};
  return {u_.m, size_};
}

class Arena;
namespace detail {
struct Decoding;
}

class Document {
 public:
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const Value& root() const { return root_; }
  // Bytes the document holds besides the body: its arena of nodes and rewritten strings.
  std::size_t arena_bytes() const;

 private:
  friend struct detail::Decoding;
  Document();
  std::unique_ptr<Arena> arena_;
  Value root_;
};

// Decodes one JSON text. On failure returns the syntax error ("invalid character 'x' looking
// for beginning of value", "unexpected end of JSON input", ...) or the number range error
// ("json: cannot unmarshal number 1e400 into a value of type float64"); nothing is built then.
// The error is placed (Error::at) at the byte at which validation stopped (the body's size
// when that is the space fed after the last byte), or at the number's first byte.
// The returned document may point into body. Time and memory are linear in the body's size;
// nothing recurses. Precondition: body is shorter than 4 GiB (requests hold at most 1 MiB).
Result<Document> decode(std::string_view body);

// Appends the printed form of v to out: "map[a:1 b:[x y]]", "<nil>" for nulls inside.
// A top-level null prints "<nil>" as well; callers that print absent values decide themselves.
void print(std::string& out, const Value& v);

// Appends the number text of d: shortest round-trip digits, laid out in plain form or in
// exponent form for decimal exponents below -4 or from 6 on ("1e+06", "1e-05", "-0", "123456").
void print_number(std::string& out, double d);

}  // namespace jr::json
