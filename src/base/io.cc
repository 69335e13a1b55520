/*
 * Loops over system calls until all the bytes are moved or an error ends the work. Writing keeps
 * iov at the first unsent piece and drops empty ones there, so a write that returns zero means no
 * progress. The caller's array is modified along the way.
 */
#include "base/io.h"

#include <errno.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace jr {

int write_all(int fd, std::span<::iovec> pieces, const WriteOptions& options) {
  ::iovec* iov = pieces.data();
  std::size_t count = pieces.size();
  bool wrote_any = false;
  while (count > 0 && iov->iov_len == 0) ++iov, --count;
  while (count > 0) {
    const std::size_t now = std::min<std::size_t>(count, IOV_MAX);
    ssize_t n = 0;
    if (options.socket) {
      ::msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = now;
      n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
      n = ::writev(fd, iov, static_cast<int>(now));
    }
    if (n < 0) {
      // Saved at once, because wait_for_room may run calls that change errno.
      const int err = errno;
      if (err == EINTR) continue;
      if ((err == EAGAIN || err == EWOULDBLOCK) && options.wait_for_room &&
          options.wait_for_room(wrote_any)) {
        continue;
      }
      return err;
    }
    if (n == 0) return EIO;  // nothing taken from a non-empty write: it would never end
    wrote_any = true;
    auto left = static_cast<std::size_t>(n);
    // With pieces of 5, 0 and 7 bytes and 8 written, the first two are dropped, and the third
    // advances by 3 and keeps 4.
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov, --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
    while (count > 0 && iov->iov_len == 0) ++iov, --count;
  }
  return 0;
}

int write_all(int fd, std::string_view data) {
  ::iovec piece{const_cast<char*>(data.data()), data.size()};
  return write_all(fd, std::span<::iovec>(&piece, 1));
}

int read_all(int fd, std::string& out, std::size_t limit) {
  char buf[65536];
  std::size_t got = 0;
  while (got < limit) {
    // The cap keeps bytes beyond limit unread in fd.
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace jr
