/*
 * Reads a file or standard input into memory up to a limit and reports whether anything was cut.
 */
#include "render/read_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/io.h"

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
    // The copy adds the terminating zero that open needs and a string_view need not have.
    fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return read_error(path, errno);
  }
  Input in;
  // One byte past the limit tells whether there was more.
  const int failed = read_all(fd, in.bytes, limit + 1);
  if (fd != 0) ::close(fd);
  if (failed != 0) return read_error(path, failed);
  // With limit 10, a longer file yields 11 bytes and is cut; one of exactly 10 is whole.
  if (in.bytes.size() > limit) {
    in.bytes.resize(limit);
    in.truncated = true;
  }
  return in;
}

}  // namespace jr::render
