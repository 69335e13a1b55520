// The service log: one line per message on a file descriptor (standard error by default),
// prefixed with the local date and time, each line a single gathered write under the log's own
// lock so lines of concurrent requests never interleave.
//
//   jr::log::Log log;                // standard error
//   log.line("listening on 28080");  // "2026/12/21 09:30:00 listening on 28080\n"
//   log.line({body, " => ", text});  // the parts written as they are, without joining them
//
// The log never stops or stalls the service: a line that cannot be written is dropped. On a
// pipe the log writes through a non-blocking descriptor of its own (on a socket, with sends that
// do not wait); when the reader takes nothing for kStallWait the rest of that line is dropped,
// and later lines are dropped at once (never waited for) until there is room again. SIGPIPE is the process's business: the
// relay ignores it at start-up, so a pipe whose reader has gone only fails the write.
#pragma once

#include <sys/uio.h>
#include <time.h>

#include <chrono>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace jr::log {

// How long a line waits for a reader that takes nothing before the log gives up on it.
inline constexpr std::chrono::milliseconds kStallWait{1000};

class Log {
 public:
  // Writes to fd, which the log does not own and never closes (a pipe is written through a
  // second, non-blocking descriptor of the same pipe, which the log does own).
  explicit Log(int fd = 2);
  ~Log();

  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Writes "YYYY/MM/DD HH:MM:SS " (local time), the message as given (no quoting or escaping),
  // and a newline unless the message already ends in one. Safe to call from any thread; write
  // failures are ignored (a log line is never a reason to fail a request).
  void line(std::string_view message);
  // The same for a message made of parts, written one after another with one gathered write:
  // the parts are never copied into one text.
  void line(std::span<const std::string_view> parts);
  void line(std::initializer_list<std::string_view> parts) {
    line(std::span<const std::string_view>(parts.begin(), parts.size()));
  }

 private:
  // The date and time prefix of the current second, made once per second (mu_ held).
  std::string_view prefix(time_t now);
  // Writes all of the iovecs, or gives up as the class comment says (mu_ held).
  void write_line(::iovec* iov, int count);

  int fd_;
  bool owned_ = false;   // fd_ is the log's own non-blocking descriptor of a pipe
  bool socket_ = false;  // fd_ is a socket (a journal's stream), written without waiting
  bool stalled_ = false;
  std::mutex mu_;
  time_t prefix_second_ = -1;
  char prefix_[32] = {};
  std::size_t prefix_bytes_ = 0;
};

// The line that line() writes for message at the given time, for callers and tests that need
// the exact bytes. seconds_since_epoch is converted to local time.
std::string format_line(long long seconds_since_epoch, std::string_view message);

}  // namespace jr::log
