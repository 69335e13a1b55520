// The service log: one line per message on a file descriptor (standard error by default),
// prefixed with the local date and time, each line a single write under the log's own lock so
// lines of concurrent requests never interleave.
//
//   jr::log::Log log;                // standard error
//   log.line("listening on 28080");  // "2026/12/21 09:30:00 listening on 28080\n"
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace jr::log {

class Log {
 public:
  // Writes to fd, which the log does not own and never closes.
  explicit Log(int fd = 2);

  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Writes "YYYY/MM/DD HH:MM:SS " (local time), the message as given (no quoting or escaping),
  // and a newline unless the message already ends in one. Safe to call from any thread; write
  // failures are ignored (a log line is never a reason to fail a request).
  void line(std::string_view message);

 private:
  int fd_;
  std::mutex mu_;
};

// The line that line() writes for message at the given time, for callers and tests that need
// the exact bytes. seconds_since_epoch is converted to local time.
std::string format_line(long long seconds_since_epoch, std::string_view message);

}  // namespace jr::log
