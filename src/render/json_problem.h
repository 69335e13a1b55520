// Where a text stops being JSON, by the relay's own decoder: what --json reports about the
// rendered text and --explain about a document that does not decode.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace jr::render {

struct JsonProblem {
  std::string text;    // the decoder's error text, as the relay would report it
  std::size_t offset;  // the offending byte; the text's size when the text ended too early
};

// Nothing when text decodes as one JSON text. Otherwise the decoder's error and the place it
// gives: the byte at which validation stopped, the size of the text for an early end (and for
// an error about the space that the decoder feeds after the last byte), or the start of the
// number that a range error names.
std::optional<JsonProblem> find_json_problem(std::string_view text);

}  // namespace jr::render
