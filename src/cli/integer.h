// The integer syntax of option values (private to the cli component).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace jr::cli::detail {

// Parses a signed 64-bit integer with base detection: an optional "+" or "-", then "0x"/"0X"
// (hex), "0o"/"0O" (octal), "0b"/"0B" (binary), a leading "0" (octal) or decimal digits.
// Underscores may separate digits and follow a base prefix, but may not end the digits, begin
// them without a prefix, or stand twice in a row. Errors: "parse error" for bad syntax (the
// empty text included), "value out of range" outside the signed 64-bit range.
Result<std::int64_t> parse_int(std::string_view text);

}  // namespace jr::cli::detail
