/*
 * Feeds RequestReader raw connection bytes in pieces of many sizes and checks that what it yields
 * does not depend on where the pieces were cut. transcript() plays the part of the connection: it
 * asks for a head, then for body pieces until the end, then for the next head, and copies in more
 * input only when the reader asks for it. The resulting strings are compared with each other and
 * with fixed text, and a last test checks the limit on head size.
 */
#include "http/internal/request_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace jr::http {
namespace {

// Runs a reader over input cut at the given read sizes (cycled) and describes everything it
// yields: heads, body bytes, ends, refusals.
std::string transcript(const std::string& input, const std::vector<std::size_t>& cuts,
                       std::size_t body_max) {
  RequestReader r;
  std::string out;
  std::size_t pos = 0, cut = 0;
  bool in_body = false;
  // Returns false once nothing more can be fed, which ends the transcript. The wanted size is only
  // a request: the copy is bounded by the room the reader gives and by the input that is left.
  auto feed = [&]() {
    if (pos == input.size()) return false;
    std::size_t want = cuts[cut++ % cuts.size()];
    auto room = r.prepare(want);
    std::size_t n = std::min(room.size(), input.size() - pos);
    if (n == 0) return false;
    std::memcpy(room.data(), input.data() + pos, n);
    r.commit(n);
    pos += n;
    return true;
  };
  while (true) {
    if (!in_body) {
      auto h = r.next_head();
      if (std::holds_alternative<RequestReader::NeedMore>(h)) {
        if (!feed()) return out + "<eof>";
        continue;
      }
      if (auto* e = std::get_if<HeadError>(&h))
        return out + "<refused " + std::to_string(int(*e)) + ">";
      auto& head = std::get<RequestHead>(h);
      out += "<head " + head.method + " " + head.target + ">";
      in_body = true;
    }
    auto p = r.read_body(body_max);
    switch (p.status) {
      case RequestReader::BodyStatus::data:
        out.append(p.data);
        break;
      case RequestReader::BodyStatus::end:
        out += "<end>";
        in_body = false;
        break;
      case RequestReader::BodyStatus::error:
        return out + "<error>";
      case RequestReader::BodyStatus::need_more:
        if (!feed()) return out + "<eof in body>";
        break;
    }
  }
}

TEST(RequestReader, IdenticalForAnySplit) {
  // The first input holds four requests back to back, with a chunk extension, a trailer and a
  // stray empty line between requests. The others end in a chunk without its line end, a body 5
  // bytes short, and a second head whose Host line has no colon.
  const std::string inputs[] = {
      "GET /a HTTP/1.1\r\nHost: a\r\n\r\nPOST /b HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n"
      "helloPUT /c HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"
      "1;x\r\nd\r\n0\r\nT: 1\r\n\r\n\r\nGET /d HTTP/1.0\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX",
      "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nshort",
      "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET / HTTP/1.1\r\nHost a\r\n\r\n",
  };
  std::mt19937 rng(7);
  for (const auto& input : inputs) {
    // One read of everything is the reference; single bytes are the other extreme.
    std::string whole = transcript(input, {input.size()}, 1 << 20);
    std::string bytes = transcript(input, {1}, 1);
    EXPECT_EQ(bytes, whole);
    for (int round = 0; round < 50; ++round) {
      std::vector<std::size_t> cuts;
      // Reads of 1 to 17 bytes, with body pieces of at most 1 to 9. The fixed seed makes a failing
      // round repeatable.
      for (int i = 0; i < 8; ++i) cuts.push_back(1 + rng() % 17);
      std::string got = transcript(input, cuts, 1 + rng() % 9);
      ASSERT_EQ(got, whole) << input;
    }
  }
  // The comparisons above would also pass if each split went wrong in the same way, so one
  // transcript is spelled out.
  EXPECT_EQ(transcript(inputs[0], {1}, 1),
            "<head GET /a><end><head POST /b>hello<end><head PUT /c>abcd<end><head GET /d><end>"
            "<eof>");
}

TEST(RequestReader, HeadLimit) {
  // The 32 bytes around the value are 16 for the request line, 9 for Host, 3 for "X: " and 4 for
  // the two line ends, so this head is exactly at the limit.
  std::string small =
      "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(kMaxRequestHeadBytes - 32, 'v') + "\r\n\r\n";
  ASSERT_EQ(small.size(), kMaxRequestHeadBytes);
  EXPECT_EQ(transcript(small, {65536}, 100), "<head GET /><end><eof>");
  // One byte more than the head above, and it is refused.
  std::string big =
      "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(kMaxRequestHeadBytes - 31, 'v') + "\r\n\r\n";
  EXPECT_EQ(transcript(big, {65536}, 100),
            "<refused " + std::to_string(int(HeadError::too_large)) + ">");
}

}  // namespace
}  // namespace jr::http
