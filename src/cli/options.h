// The relay's command line: options p (port), t (template text) and y (target URL), each taking
// a value ("-p 8080", "--p=8080"), the help request (-h, --help), and the usage text.
//
//   std::vector<std::string_view> args(argv, argv + argc);
//   auto options = jr::cli::parse(args);
//   if (!options) {
//     std::string out = jr::cli::error_output(options.error(), args.empty() ? "" : args[0]);
//     ...write out to standard error, then end through the fatal stop...
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace jr::cli {

inline constexpr std::int64_t kDefaultPort = 28080;
// The template when -t is not given; the try-out tool takes the same.
inline constexpr std::string_view kDefaultTemplate = "{{ . }}";
inline constexpr std::string_view kDefaultTarget = "http://localhost:41912";

// The most of a request body the relay reads and decodes as the document (the rest is never
// read); the try-out tool and its playground read as much of a document.
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

// The text of the error that parse() returns for -h, -help, --h and --help.
inline constexpr std::string_view kHelpRequested = "flag: help requested";

struct Options {
  std::int64_t port = kDefaultPort;                  // p; range-checked only when listening
  std::string tmpl = std::string(kDefaultTemplate);  // t
  std::string target = std::string(kDefaultTarget);  // y
};

// Parses args, whose first element is the invocation name (an empty span is allowed). Options
// are "-name" or "--name", with the value after "=" or as the next argument; the last of
// repeated options wins. Parsing stops at the first argument that does not begin with "-",
// at a lone "-" and after "--"; the rest is ignored. Errors (texts exactly):
//   "bad flag syntax: ARG"                     "---p", "-=x", "--="
//   "flag provided but not defined: -NAME"     any name but p, t, y, h, help
//   "flag needs an argument: -NAME"            p, t or y last and without "="
//   "invalid value \"V\" for flag -p: parse error" / "...: value out of range"
//   kHelpRequested                             h or help
Result<Options> parse(std::span<const std::string_view> args);

// The seven-line usage text; "Usage of NAME:" heads it ("Usage:" for an empty name).
std::string usage(std::string_view invocation_name);

// What the command line writes to standard error when parse() fails with error: the error's
// text as a line (nothing for the help request), then the usage text.
std::string error_output(const Error& error, std::string_view invocation_name);

}  // namespace jr::cli
