// Syntax errors of validation: where they were met, and their texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace jr::json::detail {

// Where a syntax error was met, for its text.
enum class Context : std::uint8_t {
  end_of_input,
  begin_value,
  begin_key,
  after_key,
  after_member,
  after_element,
  after_top,
  in_string,
  in_escape,
  in_hex_escape,
  in_number,
  after_point,
  in_exponent,
  max_depth,
  literal,  // in a literal: its word and the letter expected name the context
};

// The error for byte b met in context: "unexpected end of JSON input" at the end of input,
// otherwise "invalid character '", the byte written as append_offending writes it, "' " and the
// context's text. For a literal, word is the literal and expected the letter it needed.
Error syntax_error(unsigned char b, Context context, std::string_view word = {}, char expected = 0);

// Appends byte b as syntax errors write the offending character (without the quotes): the
// Latin-1 character of that number, escaped as in a single-quoted rune.
void append_offending(std::string& out, unsigned char b);

}  // namespace jr::json::detail
