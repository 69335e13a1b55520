// The one-pass decoder for valid input: it checks the grammar while it builds, and gives up at
// the first error of any kind, leaving the naming of that error to the exact path (validation,
// then building), which it agrees with on every input it accepts.
#pragma once

#include <string_view>

#include "json/internal/arena.h"
#include "json/value.h"

namespace jr::json::detail {

// Bytes of arena that the document of in needs at most when in is valid: its node arrays,
// exactly unless lists or objects are empty, and an estimate of its rewritten strings.
std::size_t arena_estimate(std::string_view in);
// Its variants, which give the same count: SSE2 (always there on x86-64) and AVX2 (only where
// the CPU has it, else the SSE2 one); arena_estimate() takes the one for this CPU.
std::size_t arena_estimate_sse2(std::string_view in);
std::size_t arena_estimate_avx2(std::string_view in);

// Builds the value of in into arena, as validation and building would. Returns false at the
// first syntax error or number out of range, with arena holding parts and root unspecified.
bool fast_build(std::string_view in, Arena& arena, Value& root);

}  // namespace jr::json::detail
