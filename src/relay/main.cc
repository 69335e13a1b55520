// jsonrelay: parses the command line, prepares the shared read-only objects (target URL, ...),
// writes the "listening on" line and serves until serving fails. Every failure ends the process
// through the fatal stop.

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "base/fatal.h"
#include "cli/options.h"
#include "log/log.h"
#include "url/url.h"

namespace {

void write_stderr(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(2, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv, argv + (argc > 0 ? argc : 0));
  auto options = jr::cli::parse(args);
  if (!options) {
    write_stderr(jr::cli::error_output(options.error(), args.empty() ? "" : args[0]));
    jr::fatal(options.error());
  }

  auto target = jr::url::parse(options->target);
  if (!target) jr::fatal(target.error());

  jr::log::Log log;
  log.line("listening on " + std::to_string(options->port));
  jr::fatal(jr::Error{"serving is not built yet"});
}
