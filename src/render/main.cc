// jsonrelay-render: renders one JSON document through a template with the relay's own decoder
// and engine, so a template can be tried on a sample before it is deployed.
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "cli/options.h"
#include "render/isolate.h"
#include "render/options.h"
#include "render/read_input.h"
#include "render/render.h"
#include "render/serve.h"

#ifndef JR_VERSION
#define JR_VERSION "unknown"
#endif

namespace {

using jr::render::kProgram;

// Writes the message in a single call, with the program name in front and the newline added here,
// so callers pass neither.
void complain(std::string_view message) {
  jr::write_all(2, std::string(kProgram) + ": " + std::string(message) + "\n");
}

// Usage errors, help, version and serving are settled before any input is read, so none of them
// waits on standard input.
int run(std::span<const std::string_view> args) {
  using namespace jr::render;
  auto options = parse_options(args);
  if (!options) {
    complain(options.error().text);
    jr::write_all(2, "Try '" + std::string(kProgram) + " --help' for more information.\n");
    return kExitUsage;
  }
  const Options& o = *options;
  if (o.action == Options::Action::help) {
    return jr::write_all(1, usage_text()) == 0 ? kExitOk : kExitOutput;
  }
  if (o.action == Options::Action::version) {
    const std::string version = std::string(kProgram) + " (jsonrelay) " + JR_VERSION + "\n";
    return jr::write_all(1, version) == 0 ? kExitOk : kExitOutput;
  }

  if (o.serve) {
    auto where = parse_serve_address(*o.serve);
    if (!where) {
      complain(where.error().text);
      return kExitUsage;
    }
    // Control comes back only once serving is over or could not begin, so both results end in the
    // same status.
    auto served = serve_playground(*where);
    complain(served ? "the server stopped" : served.error().text);
    return kExitServe;
  }

  std::string template_text(jr::cli::kDefaultTemplate);
  if (o.template_text) template_text = *o.template_text;
  if (o.template_file) {
    // One below the largest size, because read_input asks for limit + 1 bytes and the largest
    // value would wrap to 0.
    auto in = read_input(*o.template_file, std::numeric_limits<std::size_t>::max() - 1);
    if (!in) {
      complain(in.error().text);
      return kExitNoInput;
    }
    template_text = std::move(in->bytes);
  }
  std::string document;
  if (!o.check) {
    auto in = read_input(o.document_file.value_or("-"), jr::cli::kMaxBodyBytes);
    if (!in) {
      complain(in.error().text);
      return kExitNoInput;
    }
    if (in->truncated) {
      complain("warning: " + document_cut_text());
    }
    document = std::move(in->bytes);
  }

  Outcome outcome = render(o, template_text, document);
  const int failed = jr::write_all(1, outcome.out);
  // Diagnostics are written even when the output failed, and that failure then replaces the
  // render's own status.
  jr::write_all(2, outcome.err);
  if (failed != 0) {
    complain("cannot write the output: " + std::string(std::strerror(failed)));
    return kExitOutput;
  }
  return outcome.status;
}

}  // namespace

int main(int argc, char** argv) {
  // An argc of 0 is possible, and skipping a program name that is not there would make the range
  // start past its end.
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // A playground render's child, started by the playground itself (render/isolate.h).
  if (!args.empty() && args[0] == jr::render::kChildArgument) {
    // Does not return, so a child never reaches the option parser, which does not know this
    // argument.
    jr::render::run_isolated_child(std::span(args).subspan(1));
  }
  return run(args);
}
