#include "log/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace jr::log {
namespace {

// True when line starts with "DDDD/DD/DD DD:DD:DD " (digits where D stands).
bool has_prefix(std::string_view line) {
  constexpr std::string_view kShape = "0000/00/00 00:00:00 ";
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    bool ok = kShape[i] == '0' ? (line[i] >= '0' && line[i] <= '9') : line[i] == kShape[i];
    if (!ok) return false;
  }
  return true;
}

// Reads everything written to the pipe once all writers have finished.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
  return out;
}

TEST(FormatLine, UsesLocalTimeAndAddsNewlineOnlyWhenMissing) {
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  struct Case {
    long long when;
    std::string_view message;
    std::string want;
  } cases[] = {
      {0, "listening on 28080", "1969/12/31 19:00:00 listening on 28080\n"},
      {0, "ends in newline\n", "1969/12/31 19:00:00 ends in newline\n"},
      {0, "", "1969/12/31 19:00:00 \n"},
      {0, "two\nlines", "1969/12/31 19:00:00 two\nlines\n"},
      {0, "raw \"text\"\t\x01", "1969/12/31 19:00:00 raw \"text\"\t\x01\n"},
      {1798451405, "x", "2026/12/28 04:50:05 x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_line(c.when, c.message), c.want) << c.message;
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(format_line(0, "x"), "1970/01/01 00:00:00 x\n");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(Log, WritesPrefixedLineToFd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Log log(fds[1]);
    log.line("hello");
    log.line("world\n");
  }
  ::close(fds[1]);
  std::string got = drain(fds[0]);
  ::close(fds[0]);
  ASSERT_EQ(got.size(), 2 * 20 + 12u) << got;
  EXPECT_TRUE(has_prefix(got)) << got;
  EXPECT_EQ(got.substr(20, 6), "hello\n");
  EXPECT_TRUE(has_prefix(got.substr(26))) << got;
  EXPECT_EQ(got.substr(46), "world\n");
}

TEST(Log, ConcurrentLinesNeverInterleave) {
  // A file rather than a pipe, so writers never block on a full buffer.
  char path[] = "/tmp/jr_log_testXXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  // Long messages make a torn write visible.
  {
    Log log(fd);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        std::string message(5000, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) log.line(message);
      });
    }
    for (auto& th : threads) th.join();
  }
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  std::string got = drain(fd);
  ::close(fd);
  std::istringstream in(got);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    ASSERT_EQ(line.size(), 20u + 5000u);
    EXPECT_TRUE(has_prefix(line));
    std::string body = line.substr(20);
    EXPECT_EQ(body, std::string(5000, body[0]));
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(Log, PartsAreOneLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Log log(fds[1]);
    log.line({"{\"a\":1}", " => ", "text"});
    log.line({"! ", "ends\n", ""});
    log.line({});
  }
  ::close(fds[1]);
  std::string got = drain(fds[0]);
  ::close(fds[0]);
  ASSERT_EQ(got.size(), 3 * 20 + 16u + 7u + 1u) << got;
  EXPECT_EQ(got.substr(20, 16), "{\"a\":1} => text\n");
  EXPECT_EQ(got.substr(56, 7), "! ends\n");
  EXPECT_EQ(got.substr(83), "\n");
}

// A pipe nobody reads: lines that do not fit are dropped, and line() always returns.
TEST(Log, FullPipeDropsLinesInsteadOfWaiting) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Log log(fds[1]);
    std::string message(10000, 'x');
    for (int i = 0; i < 100; ++i) log.line(message);  // 1 MB into a 64 KiB pipe
    log.line("last");
  }
  ::close(fds[1]);
  std::string got = drain(fds[0]);
  ::close(fds[0]);
  EXPECT_LT(got.size(), 200000u);
  EXPECT_TRUE(has_prefix(got));
}

TEST(Log, ClosedPipeAndFullDeviceAreIgnored) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::signal(SIGPIPE, SIG_IGN);
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  for (int fd : {fds[1], full}) {
    Log log(fd);
    log.line("dropped");
  }
  ::close(fds[1]);
  ::close(full);
}

}  // namespace
}  // namespace jr::log
