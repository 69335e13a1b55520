// Reading of literal tokens into values: numbers, strings, raw strings, characters.
// Private to the parser; every error text is the bare message, without framing.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "template/parse/ast.h"

namespace jr::tmpl::detail {

enum class NumberForm : std::uint8_t {
  character,  // 'x'
  complex,    // 1+2i
  plain,      // every other number token
};

// The value of a number literal, or "integer overflow: %q", "illegal number syntax: %q",
// "malformed character constant: %s" or "invalid syntax".
Result<Number> read_number(std::string_view text, NumberForm form);

// The value of a double-quoted or back-quoted string token (quotes included), or
// "invalid syntax" for a bad escape.
Result<std::string> read_string(std::string_view quoted);

// The code point of a character literal token (quotes included).
Result<char32_t> read_char(std::string_view quoted);

}  // namespace jr::tmpl::detail
