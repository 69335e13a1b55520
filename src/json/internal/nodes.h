// Making the nodes of a document while building it, for both decoding passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/internal/arena.h"
#include "json/value.h"

namespace jr::json::detail {

// A member while its object is open: its key as decoded and its value's node.
struct PendingMember {
  std::string_view key;
  Node value;
};

// The nodes of one document, decoded from body into arena.
class Nodes {
 public:
  Nodes(std::string_view body, Arena& arena)
      : body_(reinterpret_cast<std::uintptr_t>(body.data())),
        body_size_(body.size()),
        store_(&arena.store()),
        arena_(arena) {
    arena.store().body = body.data();
  }

  const Store* store() const { return store_; }

  // The node of a string, which is part of the body or of the arena.
  [[gnu::always_inline]] Node string(std::string_view s) {
    std::uintptr_t in_body = reinterpret_cast<std::uintptr_t>(s.data()) - body_;
    if (in_body <= body_size_ && fits(in_body, s.size())) [[likely]] {
      return range_node(kStringTag, in_body, s.size());
    }
    return rewritten(s);
  }

  // The node of a list whose n items are at items in the arena.
  Node list(const Node* items, std::size_t n) { return container<List>(kListTag, items, n); }

  // The node of an object whose n members are at members (key and value nodes) in the arena.
  Node object(const Node* members, std::size_t n) {
    return container<Object>(kObjectTag, members, n);
  }

  static Node empty_list() { return range_node(kListTag, 0, 0); }
  static Node empty_object() { return range_node(kObjectTag, 0, 0); }

 private:
  // The offset of p from the store in nodes; beyond any range when p is in another block.
  std::uintptr_t node_offset(const Node* p) const {
    return (reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(store_)) /
           sizeof(Node);
  }

  // A range of nodes, or when it does not fit a node, its record (a List or an Object).
  template <class Record>
  Node container(Node tag, const Node* first, std::size_t n) {
    std::uintptr_t offset = node_offset(first);
    if (fits(offset, n)) [[likely]] {
      return range_node(tag, offset, n);
    }
    auto* far = arena_.allocate<Record>(1);
    *far = Record(store_, first, n);
    return far_node(tag, far);
  }

  Node rewritten(std::string_view s) {
    std::uintptr_t offset =
        reinterpret_cast<std::uintptr_t>(s.data()) - reinterpret_cast<std::uintptr_t>(store_);
    if (fits(offset, s.size())) return range_node(kStringTag, offset, s.size()) | kInArena;
    auto* far = arena_.allocate<std::string_view>(1);
    *far = s;
    return far_node(kStringTag, far);
  }

  std::uintptr_t body_;
  std::size_t body_size_;
  const Store* store_;
  Arena& arena_;
};

}  // namespace jr::json::detail
