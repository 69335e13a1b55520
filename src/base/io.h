// Whole writes and reads on file descriptors: the loops that go on after interrupted and short
// system calls, shared by the fatal stop, the log and the programs' own output and input.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace jr {

struct WriteOptions {
  // fd is a socket: write with sends that never wait and never raise SIGPIPE, leaving the
  // socket's own blocking mode (shared with other processes) as it is.
  bool socket = false;
  // Asked when a write finds no room (EAGAIN on a non-blocking descriptor), with whether any
  // byte has gone out yet: true writes again (once there is room), false gives up. Without
  // it, write_all gives up.
  std::function<bool(bool wrote_any)> wait_for_room;
};

// Writes all of the pieces to fd in order, with gathered writes of at most IOV_MAX pieces each,
// going on after interrupted and partial writes; the pieces are used up as they go out.
// Returns 0 once every byte is written, otherwise the errno of the write that failed (EAGAIN
// when there was no room and the options said to give up).
int write_all(int fd, std::span<::iovec> pieces, const WriteOptions& options = {});
int write_all(int fd, std::string_view data);

// Appends what fd holds to out until the end of the input, or until limit bytes have been
// read. Returns 0 then, otherwise the errno of the read that failed (what was read before it
// stays in out).
int read_all(int fd, std::string& out, std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace jr
