/*
 * Builds small tagged values and reads them back: each factory sets a kind with the matching union
 * member, and the list and object readers check that kind before using the pointer. Strings, lists
 * and objects hold only a pointer and a count, so the storage behind them must outlive the value
 * and its copies.
 */
#include "template/value/value.h"

#include <algorithm>

#include "template/value/arena.h"

namespace jr::tmpl {

static_assert(sizeof(Value) == 16, "values are copied freely; keep them two words");

Value Value::make_bool(bool b) {
  Value v;
  v.kind_ = Kind::boolean;
  v.u_.b = b;
  return v;
}

Value Value::make_number(double d) {
  Value v;
  v.kind_ = Kind::number;
  v.u_.d = d;
  return v;
}

Value Value::make_string(std::string_view s) {
  Value v;
  v.kind_ = Kind::string;
  v.u_.s = s.data();
  v.size_ = static_cast<std::uint32_t>(s.size());
  return v;
}

Value Value::make_list(std::span<const Value> items) {
  Value v;
  v.kind_ = Kind::list;
  v.u_.l = items.data();
  v.size_ = static_cast<std::uint32_t>(items.size());
  return v;
}

Value Value::make_object(std::span<const Member> sorted_members) {
  Value v;
  v.kind_ = Kind::object;
  v.u_.m = sorted_members.data();
  v.size_ = static_cast<std::uint32_t>(sorted_members.size());
  return v;
}

std::span<const Value> Value::list() const {
  if (kind_ != Kind::list) return {};
  return {u_.l, size_};
}

std::span<const Member> Value::object() const {
  if (kind_ != Kind::object) return {};
  return {u_.m, size_};
}

// Binary search, so the members must already be sorted by key; make_object does not sort them. A
// value of another kind yields an empty span, hence null.
const Value* Value::find(std::string_view key) const {
  std::span<const Member> members = object();
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, std::string_view k) { return m.key < k; });
  if (it == members.end() || it->key != key) return nullptr;
  return &it->value;
}

Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

}  // namespace jr::tmpl
