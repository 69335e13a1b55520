#include "base/io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace jr {
namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void close(int i) {
    ::close(fds[i]);
    fds[i] = -1;
  }
  int fds[2] = {-1, -1};
};

// More pieces than one writev takes, empty ones among them, and more bytes than the pipe holds:
// every byte arrives once and in order through short writes.
TEST(Io, WritesEveryPieceInOrder) {
  std::vector<std::string> texts;
  std::string want;
  for (int i = 0; i < 3000; ++i) {
    texts.push_back(i % 7 == 0 ? "" : std::to_string(i) + std::string(i % 200, 'x') + "\n");
    want += texts.back();
  }
  std::vector<::iovec> pieces;
  for (auto& t : texts) pieces.push_back({t.data(), t.size()});

  Pipe p;
  std::string got;
  int read_failed = -1;
  std::thread reader([&] { read_failed = read_all(p.fds[0], got); });
  EXPECT_EQ(write_all(p.fds[1], pieces), 0);
  EXPECT_EQ(write_all(p.fds[1], "end"), 0);
  p.close(1);
  reader.join();
  EXPECT_EQ(read_failed, 0);
  EXPECT_EQ(got, want + "end");
}

TEST(Io, ReadsUpToTheLimit) {
  Pipe p;
  ASSERT_EQ(write_all(p.fds[1], "abcdef"), 0);
  p.close(1);
  std::string out = ">";
  EXPECT_EQ(read_all(p.fds[0], out, 4), 0);
  EXPECT_EQ(out, ">abcd");
  EXPECT_EQ(read_all(p.fds[0], out), 0);
  EXPECT_EQ(out, ">abcdef");
  EXPECT_EQ(read_all(-1, out), EBADF);
}

// On a full non-blocking pipe the caller decides whether to wait, told whether the write has
// begun; giving up is EAGAIN.
TEST(Io, AsksBeforeWaitingForRoom) {
  Pipe p;
  ASSERT_EQ(::fcntl(p.fds[1], F_SETFL, O_NONBLOCK), 0);
  std::vector<bool> asked;
  WriteOptions options;
  options.wait_for_room = [&](bool wrote_any) {
    asked.push_back(wrote_any);
    return false;
  };
  std::string big(4 << 20, 'x');
  ::iovec piece{big.data(), big.size()};
  EXPECT_EQ(write_all(p.fds[1], std::span(&piece, 1), options), EAGAIN);
  piece = {big.data(), 1};
  EXPECT_EQ(write_all(p.fds[1], std::span(&piece, 1), options), EAGAIN);
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
}

// A socket whose peer has gone fails the write with EPIPE and raises no SIGPIPE.
TEST(Io, SocketWithoutPeerFailsWithoutSignal) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ::close(sv[1]);
  std::string line = "lost\n";
  ::iovec piece{line.data(), line.size()};
  WriteOptions options;
  options.socket = true;
  EXPECT_EQ(write_all(sv[0], std::span(&piece, 1), options), EPIPE);
  ::close(sv[0]);
}

}  // namespace
}  // namespace jr
