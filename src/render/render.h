// What jsonrelay-render does once its inputs are read: parse the template, decode the
// document and render it with the relay's engine, and say what went wrong the way the relay
// would, with the tool's own additions (--json, --explain) after the relay's text.
#pragma once

#include <string>
#include <string_view>

#include "render/options.h"

namespace jr::render {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDocument = 1;  // decode or execution error: the relay's 400 text
inline constexpr int kExitTemplate = 2;  // template parse error: the relay's start-up error
inline constexpr int kExitNotJson = 3;   // --json: the rendered text is not one JSON text
inline constexpr int kExitWarning = 4;   // --strict: an action printed <no value> or <nil>
inline constexpr int kExitUsage = 64;
inline constexpr int kExitNoInput = 66;
inline constexpr int kExitServe = 69;  // --serve: the playground cannot serve (or stopped)
inline constexpr int kExitOutput = 74;

// What the tool says of a document longer than the relay reads (cli::kMaxBodyBytes), which it
// cuts there: "the document is longer than 1048576 bytes; only the first 1048576 are used, as
// the relay reads them".
std::string document_cut_text();

struct Outcome {
  int status = kExitOk;
  std::string out;  // for standard output: the rendered text, byte for byte
  std::string err;  // for standard error
};

// Runs the options' action on the template text and the document bytes (unused with
// --check). A failure's first line on err is exactly the relay's error text; --explain and
// --json add their lines after it. With --warn or --strict, a line for each action that
// printed "<no value>" or "<nil>" comes first.
Outcome render(const Options& options, std::string_view template_text, std::string_view document);

}  // namespace jr::render
