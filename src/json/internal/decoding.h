// The two ways to decode, apart: decode() takes the fast one and falls back to the exact one
// for the error, and their agreement is checked by fuzzing.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace jr::json::detail {

struct Decoding {
  // Validation, then building: the decoder that names every error.
  static Result<Document> exact(std::string_view body);
  // One pass, giving up with nothing at the first error of any kind.
  static std::optional<Document> fast(std::string_view body);
};

// Whether a and b are the same value to the bit: kinds, number bits (the sign of zero too),
// string bytes, items, and members in order. Walks without recursion.
bool identical(const Value& a, const Value& b);

}  // namespace jr::json::detail
