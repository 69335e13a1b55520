#include "render/read_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace jr::render {
namespace {

Error read_error(std::string_view path, int err) {
  std::string name = path == "-" ? "standard input" : "'" + std::string(path) + "'";
  return Error{"cannot read " + name + ": " + std::strerror(err)};
}

}  // namespace

Result<Input> read_input(std::string_view path, std::size_t limit) {
  int fd = 0;
  if (path != "-") {
    fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return read_error(path, errno);
  }
  Input in;
  char buf[65536];
  Result<Input> result = Error{};
  for (;;) {
    // One byte past the limit tells whether there was more.
    std::size_t want = std::min(sizeof buf, limit + 1 - in.bytes.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = read_error(path, errno);
      break;
    }
    in.bytes.append(buf, static_cast<std::size_t>(n));
    if (n == 0 || in.bytes.size() > limit) {
      if (in.bytes.size() > limit) {
        in.bytes.resize(limit);
        in.truncated = true;
      }
      result = std::move(in);
      break;
    }
  }
  if (fd != 0) ::close(fd);
  return result;
}

}  // namespace jr::render
