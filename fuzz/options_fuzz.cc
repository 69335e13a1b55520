// Splits the input at NUL bytes into a command line and parses it; every outcome must be
// options or one of the parser's error texts, and the error output must end in the usage text.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  while (true) {
    std::size_t nul = input.find('\0');
    args.push_back(input.substr(0, nul));
    if (nul == std::string_view::npos) break;
    input.remove_prefix(nul + 1);
  }
  auto options = jr::cli::parse(args);
  if (options) return 0;
  const std::string& text = options.error().text;
  check(text.starts_with("bad flag syntax: ") ||
        text.starts_with("flag provided but not defined: -") ||
        text.starts_with("flag needs an argument: -") ||
        (text.starts_with("invalid value \"") &&
         (text.ends_with(" for flag -p: parse error") ||
          text.ends_with(" for flag -p: value out of range"))) ||
        text == jr::cli::kHelpRequested);
  std::string out = jr::cli::error_output(options.error(), args[0]);
  check(out.ends_with(jr::cli::usage(args[0])));
  return 0;
}
