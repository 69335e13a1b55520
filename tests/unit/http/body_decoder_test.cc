#include "http/body_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace jr::http {
namespace {

struct Outcome {
  std::string data;
  bool done = false;
  bool failed = false;
  std::size_t consumed = 0;
};

// Feeds in one byte more at a time (the worst split) and collects the body.
Outcome run(BodyDecoder d, const std::string& in, std::size_t max = 3) {
  Outcome o;
  std::size_t avail = 0;
  while (!d.done() && !d.failed()) {
    auto step = d.decode(std::string_view(in).substr(o.consumed, avail - o.consumed), max);
    o.consumed += step.consumed;
    o.data += step.data;
    if (step.consumed == 0 && step.data.empty() && !d.done() && !d.failed()) {
      if (avail == in.size()) break;
      ++avail;
    }
  }
  o.done = d.done();
  o.failed = d.failed();
  return o;
}

TEST(BodyDecoder, Length) {
  auto o = run(BodyDecoder::length(5), "hello world");
  EXPECT_EQ(o.data, "hello");
  EXPECT_TRUE(o.done);
  EXPECT_EQ(o.consumed, 5u);
  EXPECT_TRUE(BodyDecoder::empty().done());
}

TEST(BodyDecoder, ChunkedGood) {
  struct Case {
    std::string in;
    std::string data;
  };
  const Case cases[] = {
      {"5\r\nhello\r\n0\r\n\r\nNEXT", "hello"},
      {"3;ext=1\r\nabc\r\n2 ; x\r\nde\r\n0\r\nX-T: 1\r\nY: 2\r\n\r\n", "abcde"},
      {"A\r\n0123456789\r\n00\r\n\r\n", "0123456789"},
      {"0\r\n\r\n", ""},
      {"1\t\r\nz\r\n0\r\n\r\n", "z"},
      {"1\r\nz\r\n0\r\nX-Empty:\r\nX-Tab: a\tb\r\nX-High: \xc3\xa9\r\n\r\nNEXT", "z"},
  };
  for (const auto& c : cases) {
    auto o = run(BodyDecoder::chunked(), c.in);
    EXPECT_TRUE(o.done) << c.in;
    EXPECT_EQ(o.data, c.data) << c.in;
    auto tail = c.in.substr(o.consumed);
    EXPECT_TRUE(tail.empty() || tail == "NEXT") << c.in;
  }
}

TEST(BodyDecoder, ChunkedBroken) {
  struct Case {
    std::string in;
    std::string data_before_fault;
  };
  const Case cases[] = {
      {"x\r\n", ""},
      {"\r\n", ""},
      {"5\r\nhelloX\r\n", "hello"},
      {"5\r\nhello\r\r\n", "hello"},
      {"5\nhello\r\n", ""},
      {"2\r\nab\r\n-1\r\n", "ab"},
      {"0x5\r\nhello\r\n", ""},
      {"5 5\r\nhello\r\n", ""},
      {"ffffffffffffffffff\r\n", ""},
      {"0\r\nX: 1\n\r\n", ""},
      {"0\r\n\rX", ""},
      {"1;" + std::string(kMaxChunkLineBytes, 'e') + "\r\nz\r\n0\r\n\r\n", ""},
      {"0\r\nT: " + std::string(kMaxTrailerBytes, 't') + "\r\n\r\n", ""},
      // Trailer lines follow the rules of head fields.
      {"0\r\nNoColon\r\n\r\n", ""},
      {"0\r\n: empty name\r\n\r\n", ""},
      {"0\r\nBad Name: v\r\n\r\n", ""},
      {"0\r\nX: a\x00b\r\n\r\n", ""},
      {"0\r\nX: a\x7f\r\n\r\n", ""},
      {"0\r\nX: a\r\n b\r\n\r\n", ""},
      {"0\r\n X: a\r\n\r\n", ""},
      {"0\r\nX: a\nPOST / HTTP/1.1\r\n\r\n", ""},
      {"0\r\nX: a\r\n\n", ""},
  };
  for (const auto& c : cases) {
    auto o = run(BodyDecoder::chunked(), c.in);
    EXPECT_TRUE(o.failed) << c.in.substr(0, 40);
    EXPECT_EQ(o.data, c.data_before_fault) << c.in.substr(0, 40);
  }
}

TEST(BodyDecoder, ChunkedIncompleteWaits) {
  auto o = run(BodyDecoder::chunked(), "5\r\nhel");
  EXPECT_FALSE(o.done);
  EXPECT_FALSE(o.failed);
  EXPECT_EQ(o.data, "hel");
}

}  // namespace
}  // namespace jr::http
