// Writing JSON texts for the playground's answers.
#pragma once

#include <string>
#include <string_view>

namespace jr::render {

// Appends bytes as one JSON string, in double quotes: the quote, the backslash and control
// characters escaped (\n, \t, \r, \b, \f, else \u00XX), valid UTF-8 as it is, and each byte
// that does not begin a valid UTF-8 sequence as \ufffd, so the result is always valid JSON.
void append_json_string(std::string& out, std::string_view bytes);

}  // namespace jr::render
