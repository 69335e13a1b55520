// The playground's one question: render this template over this document and say everything
// about it. POST /render carries it as JSON,
//
//   {"template": "...", "document": "...", "options": {"json": true}}
//
// and the answer is JSON too:
//
//   {"output": "...",
//    "error": {"text": "template: :2:14: executing ...", "in": "template", "offset": 21,
//              "line": 2, "column": 14} or null,
//    "json": {"text": "invalid character ']' ...", "offset": 29, "line": 4, "column": 0} or null,
//    "warnings": [{"printed": "<no value>", "action": "{{.alert.nmae}}", "offset": 7,
//                  "line": 1, "column": 7, "output_offset": 12, "count": 1}],
//    "cap": {"name": "document", "text": "..."} or null}
//
// Offsets are bytes, lines count from 1 and columns are bytes from the line's start, from 0,
// as in the engine's error texts: "in" says whether the error's offset is in the template or
// in the document, the json problem's offset is in the output and a warning's in the template
// (output_offset: where in the output the action first printed the text). Strings that hold
// bytes that are not UTF-8 carry each such byte as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace jr::render {

// The caps of one render. The document and template caps are the relay's request body limit;
// the output cap keeps answers to something a browser can show.
inline constexpr std::size_t kMaxTemplateBytes = 1 << 20;
inline constexpr std::size_t kMaxOutputBytes = 16 << 20;

// A cap that a render reached, by its name in answers ("cpu", "memory", ...), and the sentence
// the page shows for it.
struct Cap {
  std::string_view name;
  std::string text;
};

// The answer to one request body, or an empty string with problem set when the body is not
// such a request ("the request is not JSON: ...", "the request has no \"template\" string").
// Runs the render in this process: the server calls it in a child of its own.
std::string answer(std::string_view request, std::string& problem);

// The answer of a render that ended at a cap before it could answer itself.
std::string cap_answer(const Cap& cap);

}  // namespace jr::render
