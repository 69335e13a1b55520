#include "base/fatal.h"

#include <gtest/gtest.h>

// Outside the anonymous namespace and not inlined, so the trace can name it.
[[noreturn]] __attribute__((noinline)) void fail_somewhere_named() {
  jr::fatal(jr::Error{"listen tcp: address 70000: invalid port"});
}

namespace jr {
namespace {

TEST(FatalDeathTest, WritesPanicLineEmptyLineAndTraceThenExitsWithTwo) {
  EXPECT_EXIT(fail_somewhere_named(), testing::ExitedWithCode(2),
              "^panic: listen tcp: address 70000: invalid port\n\nthread [0-9]+ \\[running\\]:\n"
              "(.|\n)*fail_somewhere_named");
}

TEST(FatalDeathTest, TextIsWrittenRaw) {
  EXPECT_EXIT(fatal(Error{"a\nb \"q\""}), testing::ExitedWithCode(2), "^panic: a\nb \"q\"\n\n");
}

TEST(Fatal, Header) { EXPECT_EQ(fatal_header(Error{"x"}), "panic: x\n\n"); }

}  // namespace
}  // namespace jr
