// The command line of jsonrelay-render, in the usual Unix conventions: short options that may
// be bundled ("-cj") and take their value attached or as the next argument ("-tTEXT",
// "-t TEXT"), long options with "=" or a separate value ("--template=TEXT"), "--" to end the
// options, "-" for standard input, and options and the one operand in any order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace jr::render {

inline constexpr std::string_view kProgram = "jsonrelay-render";

struct Options {
  enum class Action { render, help, version };
  Action action = Action::render;
  std::optional<std::string> template_text;  // -t
  std::optional<std::string> template_file;  // -f; "-" is standard input
  std::optional<std::string> document_file;  // the operand; absent or "-" is standard input
  bool check = false;                        // --check: parse the template only
  bool json = false;                         // --json: the output must be one JSON text
  bool explain = false;                      // --explain: show the line an error points at
  bool warn = false;                 // --warn: say which actions printed "<no value>" or "<nil>"
  bool strict = false;               // --strict: as --warn, and such a warning fails the run
  std::optional<std::string> serve;  // --serve: [ADDRESS:]PORT of the playground
};

// Parses the arguments after the program name, left to right. --help and --version end the
// parsing where they stand; the first usage error found before them is returned instead, as
// its message without the program name ("unrecognized option '--foo'", "extra operand 'b'").
Result<Options> parse_options(std::span<const std::string_view> args);

// The --help text, ending in a newline.
std::string_view usage_text();

}  // namespace jr::render
