#include "log/log.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "base/io.h"

namespace jr::log {

namespace {

// "YYYY/MM/DD HH:MM:SS " is 20 bytes; a year beyond four digits only widens it.
constexpr std::size_t kPrefixBytes = 32;
// Parts of a message written with one writev, beyond which they go out in several.
constexpr std::size_t kMaxParts = 64;

std::size_t write_prefix(char (&buf)[kPrefixBytes], time_t when) {
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr) local = tm{};
  int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (n <= 0) return 0;
  return std::min(static_cast<std::size_t>(n), sizeof buf - 1);
}

bool ends_in_newline(std::span<const std::string_view> parts) {
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!it->empty()) return it->back() == '\n';
  }
  return false;
}

// A descriptor of the pipe behind fd that only the log uses, so that making it non-blocking
// leaves the inherited one (shared with the parent's shell, say) as it is; -1 when fd is not a
// pipe or cannot be opened again.
int own_pipe_descriptor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  std::array<char, 32> path{};
  std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
  return ::open(path.data(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

std::string format_line(long long seconds_since_epoch, std::string_view message) {
  char buf[kPrefixBytes];
  std::size_t n = write_prefix(buf, static_cast<time_t>(seconds_since_epoch));
  std::string out;
  out.reserve(n + message.size() + 1);
  out.append(buf, n);
  out.append(message);
  if (message.empty() || message.back() != '\n') out.push_back('\n');
  return out;
}

Log::Log(int fd) : fd_(fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) socket_ = true;
  if (int own = own_pipe_descriptor(fd); own >= 0) {
    fd_ = own;
    owned_ = true;
  }
}

Log::~Log() {
  if (owned_) ::close(fd_);
}

std::string_view Log::prefix(time_t now) {
  if (now != prefix_second_) {
    prefix_bytes_ = write_prefix(prefix_, now);
    prefix_second_ = now;
  }
  return {prefix_, prefix_bytes_};
}

void Log::line(std::string_view message) { line(std::span<const std::string_view>(&message, 1)); }

void Log::line(std::span<const std::string_view> parts) {
  std::array<iovec, kMaxParts + 2> small;
  std::vector<iovec> large;
  iovec* iov = small.data();
  if (parts.size() > kMaxParts) {
    large.resize(parts.size() + 2);
    iov = large.data();
  }
  int count = 1;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    iov[count++] = {const_cast<char*>(p.data()), p.size()};
  }
  static constexpr char kNewline = '\n';
  if (!ends_in_newline(parts)) iov[count++] = {const_cast<char*>(&kNewline), 1};

  time_t now = ::time(nullptr);
  std::lock_guard lock(mu_);
  std::string_view pre = prefix(now);
  iov[0] = {const_cast<char*>(pre.data()), pre.size()};
  write_line(iov, count);
}

void Log::write_line(iovec* iov, int count) {
  WriteOptions options;
  options.socket = socket_;
  // A pipe with no room: a line not begun is dropped at once while the pipe stays full; a line
  // under way waits a little for the reader, then its rest is dropped.
  options.wait_for_room = [this](bool wrote_any) {
    if (!wrote_any && stalled_) return false;
    pollfd p{fd_, POLLOUT, 0};
    int ready = ::poll(&p, 1, static_cast<int>(kStallWait.count()));
    if ((ready > 0 && (p.revents & POLLOUT) != 0) || (ready < 0 && errno == EINTR)) return true;
    stalled_ = true;
    return false;
  };
  // EPIPE, ENOSPC (/dev/full), EIO and the like: the line is dropped.
  if (write_all(fd_, std::span<iovec>(iov, static_cast<std::size_t>(count)), options) == 0) {
    stalled_ = false;
  }
}

}  // namespace jr::log
