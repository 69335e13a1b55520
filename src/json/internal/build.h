// Pass 2 of decoding: building the value of a validated input.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "base/result.h"
#include "json/internal/arena.h"
#include "json/internal/nodes.h"
#include "json/internal/validate.h"
#include "json/value.h"

namespace jr::json::detail {

// Builds the value of in, which validate() accepted with shape, into arena. Fails only with the
// number range error of the first number in document order that is too large for a double.
Result<Value> build(std::string_view in, const Shape& shape, Arena& arena);

// Sorts members by key bytes, keeping the order of equal keys, and keeps only the last member
// of each run of equal keys. Returns the number of members kept (at the front).
std::size_t sort_members(PendingMember* members, std::size_t n);

// Writes the key and value nodes of n members to the arena and returns the object's node.
Node store_members(const PendingMember* members, std::size_t n, Nodes& nodes, Arena& arena);

// Copies n items; short runs (most lists and objects are short) without a library call.
template <class T>
inline void copy_items(const T* from, std::size_t n, T* to) {
  if (n <= 4) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(static_cast<void*>(to), from, n * sizeof(T));
  }
}

}  // namespace jr::json::detail
