#include "json/value.h"

#include <algorithm>

#include "json/internal/arena.h"

namespace jr::json {

static_assert(sizeof(Value) == 16, "values are copied freely; keep them two words");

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

}  // namespace jr::json
