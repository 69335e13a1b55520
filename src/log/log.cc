#include "log/log.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace jr::log {

namespace {

// "YYYY/MM/DD HH:MM:SS " is 20 bytes; a year beyond four digits only widens it.
constexpr std::size_t kPrefixBytes = 32;

void append_prefix(std::string& out, time_t when) {
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr) local = tm{};
  char buf[kPrefixBytes];
  int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (n > 0) out.append(buf, static_cast<std::size_t>(n) < sizeof buf ? n : sizeof buf - 1);
}

// Writes all of data, retrying short writes and interruptions; gives up on any other error.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string format_line(long long seconds_since_epoch, std::string_view message) {
  std::string out;
  out.reserve(kPrefixBytes + message.size() + 1);
  append_prefix(out, static_cast<time_t>(seconds_since_epoch));
  out.append(message);
  if (message.empty() || message.back() != '\n') out.push_back('\n');
  return out;
}

Log::Log(int fd) : fd_(fd) {}

void Log::line(std::string_view message) {
  std::string text = format_line(static_cast<long long>(::time(nullptr)), message);
  std::lock_guard lock(mu_);
  write_all(fd_, text);
}

}  // namespace jr::log
