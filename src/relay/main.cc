// jsonrelay: parses the command line, prepares the shared read-only objects (the parsed
// template, the target URL, the outbound client), writes the "listening on" line and serves
// until serving fails. Every failure, and the end of serving, ends the process through the
// fatal stop.

#include <signal.h>

#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fatal.h"
#include "base/io.h"
#include "cli/options.h"
#include "http/server.h"
#include "httpc/httpc.h"
#include "log/log.h"
#include "relay/handler.h"
#include "relay/memory_return.h"
#include "template/parse/parse.h"
#include "url/url.h"

namespace {

// Runs start-up and then the server; returns only through the fatal stop.
[[noreturn]] void run(std::span<const std::string_view> args) {
  auto options = jr::cli::parse(args);
  if (!options) {
    jr::write_all(2, jr::cli::error_output(options.error(), args.empty() ? "" : args[0]));
    jr::fatal(options.error());
  }

  // The template's name is the empty text; it shows in template errors as "template: :1: ...".
  auto tmpl = jr::tmpl::parse("", options->tmpl);
  if (!tmpl) jr::fatal(tmpl.error());

  auto target = jr::url::parse(options->target);
  if (!target) jr::fatal(target.error());

  // These live until the process ends: serve() returns only when serving has failed.
  jr::log::Log log;
  const jr::httpc::Httpc client;
  jr::http::Handler handler = jr::relay::make_handler(*tmpl, *target, client, log);
  const jr::relay::MemoryReturner memory_return;

  // Written before binding, so it also appears when binding fails.
  log.line("listening on " + std::to_string(options->port));
  auto served = jr::http::serve(options->port, handler, log);
  jr::fatal(served.ok() ? jr::Error{"http: server stopped"} : std::move(served).error());
}

}  // namespace

int main(int argc, char** argv) {
  // A log reader that has gone (a collector restarting, `jsonrelay 2>&1 | head`) makes writes
  // to standard error fail with EPIPE instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  // A library failure that surfaces as an exception (out of memory, say) still ends the
  // process through the fatal stop, with its status 2, rather than through terminate.
  try {
    std::vector<std::string_view> args(argv, argv + (argc > 0 ? argc : 0));
    run(args);
  } catch (const std::exception& e) {
    jr::fatal(jr::Error{e.what()});
  } catch (...) {
    jr::fatal(jr::Error{"unknown exception"});
  }
}
