/*
 * Packs lists into value nodes and looks up object members by key. Value::find() takes the
 * object's view and lets Object::search() halve it; the views own nothing, as the Document's arena
 * holds the nodes.
 */
#include "json/value.h"

#include <type_traits>

#include "json/internal/arena.h"

namespace jr::json {

static_assert(sizeof(Value) == 16, "values are copied freely; keep them two words");
static_assert(sizeof(detail::Node) == 8, "documents hold one node per value");
static_assert(std::is_trivially_copyable_v<Value> && std::is_trivially_destructible_v<List> &&
                  std::is_trivially_destructible_v<Object>,
              "the arena frees its records without destroying them");

Value Value::make_list(const List& items) {
  auto offset = (reinterpret_cast<std::uintptr_t>(items.nodes()) -
                 reinterpret_cast<std::uintptr_t>(items.store())) /
                sizeof(detail::Node);
  if (items.empty()) return Value(items.store(), detail::range_node(detail::kListTag, 0, 0));
  if (detail::fits(offset, items.size())) {  // (a list before its store wraps around)
    return Value(items.store(), detail::range_node(detail::kListTag, offset, items.size()));
  }
  // Reached, for example, with 1,048,576 items, one more than 20 size bits can hold. The node
  // keeps the address of items itself, not a copy.
  return Value(items.store(), detail::far_node(detail::kListTag, &items));
}

// Binary search, which relies on keys being sorted by bytes. With keys a, c, e, looking for d
// narrows [0, 3) to [2, 3), then to [2, 2), and returns 3.
std::size_t Object::search(std::string_view key) const {
  std::size_t lo = 0, hi = size_;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    int c = this->key(mid).compare(key);
    if (c == 0) return mid;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return size_;
}

std::optional<Value> Value::find(std::string_view key) const {
  Object members = object();
  // For a value that is not an object the view is empty, so search() returns 0, which equals
  // size().
  std::size_t i = members.search(key);
  if (i == members.size()) return std::nullopt;
  return members.value(i);
}

// Defaulted here because the header only declares Arena, and unique_ptr needs the complete type to
// delete it.
Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

}  // namespace jr::json
