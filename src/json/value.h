// Document values: what decoding a JSON request body yields, and their printed form.
//
// A Document owns everything its values refer to (one arena of 8-byte nodes and unescaped
// strings) and may also refer into the body bytes it was decoded from, so the body must
// outlive it. Values are immutable views, valid while their document lives, and cheap to copy
// (16 bytes: the document's store and the value's node). Lists and objects are ranges of nodes
// in the arena; strings are ranges of the body where they need no rewriting, else of the
// arena. Object members are stored sorted by the bytes of their keys, unique.
//
//   auto doc = jr::json::decode(body);
//   if (!doc) reply_400(doc.error().text);
//   std::string out; jr::json::print(out, doc->root());   // "map[a:1 b:[x y]]"
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace jr::json {

inline constexpr std::size_t kMaxNestingDepth = 10000;  // open lists and objects at once

enum class Kind : std::uint8_t { null, boolean, number, string, list, object };

namespace detail {

// The node of a value: a number is its double's bits. Every other value is a pattern no
// decoded number has (a positive NaN): 0x7FF in bits 52-63, a tag in bits 48-51 (one more than
// the value's Kind), and a payload.
//  - null: tag 1, no payload; false and true: tag 2, payload 0 or 1.
//  - string (tag 4), list (5), object (6): a range of the body or the arena given by its
//    offset (bits 0-25: bytes for strings, nodes for lists and objects, whose members are two
//    nodes each) and size (bits 26-45: bytes, items or members); bit 46 tells a string of the
//    arena from one of the body. A range too far or too large for that is held in a record
//    (a string_view, List or Object) of the arena, bit 47 set, its address in bits 0-46.
using Node = std::uint64_t;

// What every value of one document refers to: the body, and the arena that starts here.
struct Store {
  const char* body = nullptr;
};

inline constexpr unsigned kTagShift = 48;
inline constexpr Node kTagged = Node{0x7FF} << 52;
inline constexpr Node kNullNode = kTagged | Node{1} << kTagShift;
inline constexpr Node kFalseNode = kTagged | Node{2} << kTagShift;
inline constexpr Node kTrueNode = kFalseNode | 1;
inline constexpr Node kStringTag = 4, kListTag = 5, kObjectTag = 6;
inline constexpr unsigned kOffsetBits = 26, kSizeBits = 20;
inline constexpr Node kOffsetMask = (Node{1} << kOffsetBits) - 1;
inline constexpr Node kSizeMask = (Node{1} << kSizeBits) - 1;
inline constexpr Node kInArena = Node{1} << 46;
inline constexpr Node kFar = Node{1} << 47;
inline constexpr Node kAddressMask = kFar - 1;

inline constexpr Node tagged(Node tag) { return kTagged | tag << kTagShift; }
// The tag bits with 0x7FF above them: which tagged value this is, or else a number.
inline constexpr Node top(Node n) { return n >> kTagShift; }
inline constexpr Node top_of(Node tag) { return tagged(tag) >> kTagShift; }

inline std::size_t offset_of(Node n) { return static_cast<std::size_t>(n & kOffsetMask); }
inline std::size_t size_of(Node n) {
  return static_cast<std::size_t>(n >> kOffsetBits & kSizeMask);
}
// The record that a far node holds the address of.
template <class T>
inline const T& far_record(Node n) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the node keeps the address as its payload
  return *reinterpret_cast<const T*>(static_cast<std::uintptr_t>(n & kAddressMask));
}

// A range of offset and size in the node of tag; false when it does not fit one.
inline bool fits(std::size_t offset, std::size_t size) {
  return offset <= kOffsetMask && size <= kSizeMask;
}
inline Node range_node(Node tag, std::size_t offset, std::size_t size) {
  return tagged(tag) | static_cast<Node>(size) << kOffsetBits | static_cast<Node>(offset);
}
inline Node far_node(Node tag, const void* record) {
  return tagged(tag) | kFar | static_cast<Node>(reinterpret_cast<std::uintptr_t>(record));
}

}  // namespace detail

class Value;
class List;
class Object;

// One member of an object, as its range hands it out.
struct Member;

class Value {
 public:
  Value() = default;  // null
  static Value make_bool(bool b) {
    return Value(nullptr, b ? detail::kTrueNode : detail::kFalseNode);
  }
  // A NaN becomes one that no other value shares.
  static Value make_number(double d);
  // The list of items. Items of a document stay in it; a range that a value cannot hold by
  // itself is referred to, so items must then outlive the value.
  static Value make_list(const List& items);

  Kind kind() const;
  bool is_null() const { return node_ == detail::kNullNode; }
  bool is_string() const { return detail::top(node_) == detail::top_of(detail::kStringTag); }
  bool is_list() const { return detail::top(node_) == detail::top_of(detail::kListTag); }
  bool is_object() const { return detail::top(node_) == detail::top_of(detail::kObjectTag); }
  bool boolean() const { return node_ == detail::kTrueNode; }
  double number() const { return std::bit_cast<double>(node_); }
  std::string_view string() const;  // empty unless a string
  List list() const;                // empty unless a list
  Object object() const;            // empty unless an object; in ascending byte order of keys

  // The member stored under key; nothing when there is none or this is not an object.
  std::optional<Value> find(std::string_view key) const;

  // The document's own form (for the decoder).
  Value(const detail::Store* store, detail::Node node) : store_(store), node_(node) {}
  detail::Node node() const { return node_; }
  const detail::Store* store() const { return store_; }

 private:
  const detail::Store* store_ = nullptr;
  detail::Node node_ = detail::kNullNode;
};

struct Member {
  std::string_view key;
  Value value;
};

namespace detail {

// An iterator over a list or object: the view and a position in it.
template <class View, class Item>
class Iterator {
 public:
  using value_type = Item;
  using difference_type = std::ptrdiff_t;
  Iterator() = default;
  Iterator(const View& view, std::size_t at) : view_(view), at_(at) {}
  Item operator*() const { return view_[at_]; }
  Iterator& operator++() {
    ++at_;
    return *this;
  }
  Iterator operator++(int) {
    Iterator old = *this;
    ++at_;
    return old;
  }
  bool operator==(const Iterator& o) const { return at_ == o.at_; }

 private:
  View view_;
  std::size_t at_ = 0;
};

}  // namespace detail

// The items of a list: a view into its document.
class List {
 public:
  using iterator = detail::Iterator<List, Value>;

  List() = default;
  List(const detail::Store* store, const detail::Node* items, std::size_t size)
      : store_(store), items_(items), size_(size) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Value operator[](std::size_t i) const { return {store_, items_[i]}; }
  iterator begin() const;
  iterator end() const;
  // count items from the item at from (both within the list).
  List subspan(std::size_t from, std::size_t count) const { return {store_, items_ + from, count}; }
  // Where the items are: the same for every view of the same items.
  const void* data() const { return items_; }
  const detail::Store* store() const { return store_; }
  const detail::Node* nodes() const { return items_; }

 private:
  const detail::Store* store_ = nullptr;
  const detail::Node* items_ = nullptr;
  std::size_t size_ = 0;
};

// The members of an object, in ascending byte order of keys: a view into its document.
class Object {
 public:
  using iterator = detail::Iterator<Object, Member>;

  Object() = default;
  // members: key and value nodes in turn.
  Object(const detail::Store* store, const detail::Node* members, std::size_t size)
      : store_(store), nodes_(members), size_(size) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view key(std::size_t i) const;
  // Whether key(i) is key. The member's node tells its key's size, so most members are passed
  // over without reading a byte of their keys.
  bool key_is(std::size_t i, std::string_view key) const;
  Value value(std::size_t i) const { return {store_, nodes_[2 * i + 1]}; }
  Member operator[](std::size_t i) const { return {key(i), value(i)}; }
  iterator begin() const;
  iterator end() const;
  const void* data() const { return nodes_; }

  // The index of the member stored under key, or size().
  std::size_t search(std::string_view key) const;

 private:
  const detail::Store* store_ = nullptr;
  const detail::Node* nodes_ = nullptr;
  std::size_t size_ = 0;
};

inline List::iterator List::begin() const { return {*this, 0}; }
inline List::iterator List::end() const { return {*this, size_}; }
inline Object::iterator Object::begin() const { return {*this, 0}; }
inline Object::iterator Object::end() const { return {*this, size_}; }

namespace detail {

// Whether the n bytes at a and b are the same; a few wide loads for the short keys of objects.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4 && n < 8) {
    std::uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n > 16) return std::memcmp(a, b, n) == 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The text of a string node of store.
[[gnu::always_inline]] inline std::string_view string_of(const Store* store, Node n) {
  if (n & kFar) [[unlikely]] {
    return far_record<std::string_view>(n);
  }
  const char* base = (n & kInArena) ? reinterpret_cast<const char*>(store) : store->body;
  return {base + offset_of(n), size_of(n)};
}

}  // namespace detail

inline Value Value::make_number(double d) {
  auto bits = std::bit_cast<detail::Node>(d);
  if ((bits >> 52) == 0x7FF && bits != (detail::Node{0x7FF} << 52)) {
    bits = ~detail::Node{0} << 51;  // a negative quiet NaN
  }
  return Value(nullptr, bits);
}

[[gnu::always_inline]] inline Kind Value::kind() const {
  static_assert(static_cast<int>(Kind::object) == 5 && detail::kObjectTag == 6);
  // Tags 1 to 6; anything else (+Inf is tag 0) is a number.
  detail::Node k = detail::top(node_) - detail::top_of(1);
  return k < 6 ? static_cast<Kind>(k) : Kind::number;
}

[[gnu::always_inline]] inline std::string_view Value::string() const {
  if (!is_string()) return {};
  return detail::string_of(store_, node_);
}

[[gnu::always_inline]] inline List Value::list() const {
  if (!is_list()) return {};
  if (node_ & detail::kFar) [[unlikely]] {
    return detail::far_record<List>(node_);
  }
  return {store_, reinterpret_cast<const detail::Node*>(store_) + detail::offset_of(node_),
          detail::size_of(node_)};
}

[[gnu::always_inline]] inline Object Value::object() const {
  if (!is_object()) return {};
  if (node_ & detail::kFar) [[unlikely]] {
    return detail::far_record<Object>(node_);
  }
  return {store_, reinterpret_cast<const detail::Node*>(store_) + detail::offset_of(node_),
          detail::size_of(node_)};
}

[[gnu::always_inline]] inline std::string_view Object::key(std::size_t i) const {
  return detail::string_of(store_, nodes_[2 * i]);
}

[[gnu::always_inline]] inline bool Object::key_is(std::size_t i, std::string_view key) const {
  using namespace detail;
  Node n = nodes_[2 * i];
  if ((n & (kFar | kSizeMask << kOffsetBits)) != static_cast<Node>(key.size()) << kOffsetBits) {
    if (!(n & kFar)) [[likely]] {
      return false;
    }
    return far_record<std::string_view>(n) == key;
  }
  const char* base = (n & kInArena) ? reinterpret_cast<const char*>(store_) : store_->body;
  return same_bytes(base + offset_of(n), key.data(), key.size());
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

  Value root() const { return root_; }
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
// The returned document may refer into body. Time and memory are linear in the body's size;
// nothing recurses. Precondition: body is shorter than 4 GiB (requests hold at most 1 MiB).
Result<Document> decode(std::string_view body);

// Appends the printed form of v to out: "map[a:1 b:[x y]]", "<nil>" for nulls inside.
// A top-level null prints "<nil>" as well; callers that print absent values decide themselves.
void print(std::string& out, const Value& v);

// Appends the number text of d: shortest round-trip digits, laid out in plain form or in
// exponent form for decimal exponents below -4 or from 6 on ("1e+06", "1e-05", "-0", "123456").
void print_number(std::string& out, double d);

}  // namespace jr::json
