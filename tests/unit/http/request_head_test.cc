/*
 * Checks how the text of a request head becomes either a RequestHead or a HeadError. Most tests
 * hand a complete head to parse_head, either through ok(), which expects success, or through a
 * table of heads that must be refused. Two more tests cover the parts beneath it:
 * read_plain_field, which takes one simple field line off the front of a view or leaves the view
 * alone, and HeadScanner, which finds where a head ends while its bytes are still arriving.
 */
#include "http/internal/request_head.h"

#include "http/chars.h"

#include <gtest/gtest.h>

#include <string>

namespace jr::http {
namespace {

// A refusal is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The empty head returned then keeps std::get from throwing, so the calling test goes on to
// its own checks.
RequestHead ok(std::string_view head) {
  auto r = parse_head(head);
  EXPECT_TRUE(std::holds_alternative<RequestHead>(r)) << head;
  if (!std::holds_alternative<RequestHead>(r)) return {};
  return std::get<RequestHead>(std::move(r));
}

TEST(ParseHead, RequestLineAndFields) {
  auto h =
      ok("POST /a?x=1 HTTP/1.1\r\nHost: example.com:80\r\nX-b: 1\r\nx-B: 2\r\n"
         "Content-Length: 12\r\nAccept:  text/plain \t\r\n\r\n");
  EXPECT_EQ(h.method, "POST");
  EXPECT_EQ(h.target, "/a?x=1");
  EXPECT_EQ(h.major, 1);
  EXPECT_EQ(h.minor, 1);
  EXPECT_EQ(h.host, "example.com:80");
  // Host is taken out of the header map and lives only in h.host.
  EXPECT_FALSE(h.header.contains("Host"));
  // Field names match without regard to case, so X-b and x-B fall under one name, with their
  // values in order of arrival.
  auto xb = h.header.find("X-B");
  EXPECT_EQ((std::vector<std::string>(xb.begin(), xb.end())), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(h.header.get("Accept"), "text/plain");
  EXPECT_EQ(h.header.get("Content-Length"), "12");
  EXPECT_EQ(h.body, BodyKind::length);
  EXPECT_EQ(h.length, 12u);
  // With no Connection field, HTTP/1.1 leaves the connection open; the HTTP/1.0 default is the
  // opposite, as the next test shows.
  EXPECT_FALSE(h.wants_close);
}

TEST(ParseHead, BareLineFeedsAndHttp10) {
  auto h = ok("GET / HTTP/1.0\nConnection: Keep-Alive\n\n");
  EXPECT_EQ(h.minor, 0);
  EXPECT_TRUE(h.wants_keep_alive);
  EXPECT_FALSE(h.wants_close);
  EXPECT_EQ(h.body, BodyKind::none);
  // The same version without keep-alive asks for a close.
  EXPECT_TRUE(ok("GET / HTTP/1.0\r\n\r\n").wants_close);
  // Connection is read as a comma-separated list, in any letter case, and close is found even when
  // keep-alive stands before it.
  EXPECT_TRUE(ok("GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive, CLOSE\r\n\r\n").wants_close);
}

TEST(ParseHead, ChunkedWithContentLengthIsChunkedAndAmbiguous) {
  // Chunked wins over the length of 5, and the fields that describe the framing leave the header
  // map, so a handler cannot act on a length that was not used. The conflict itself is kept in
  // ambiguous_framing.
  auto h =
      ok("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: Chunked\r\n"
         "Trailer: X\r\n\r\n");
  EXPECT_EQ(h.body, BodyKind::chunked);
  EXPECT_TRUE(h.ambiguous_framing);
  EXPECT_FALSE(h.header.contains("Content-Length"));
  EXPECT_FALSE(h.header.contains("Transfer-Encoding"));
  EXPECT_FALSE(h.header.contains("Trailer"));
  auto plain = ok("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_FALSE(plain.ambiguous_framing);
  // Chunked in an HTTP/1.0 request is still decoded, but counts as ambiguous even with no
  // Content-Length beside it.
  auto old = ok("POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_EQ(old.body, BodyKind::chunked);
  EXPECT_TRUE(old.ambiguous_framing);
}

TEST(ParseHead, PragmaNoCache) {
  EXPECT_EQ(ok("GET / HTTP/1.1\r\nHost: a\r\nPragma: no-cache\r\n\r\n").header.get("Cache-Control"),
            "no-cache");
  EXPECT_EQ(ok("GET / HTTP/1.1\r\nHost: a\r\nPragma: no-cache\r\nCache-Control: max-age=1\r\n\r\n")
                .header.get("Cache-Control"),
            "max-age=1");
  EXPECT_FALSE(
      ok("GET / HTTP/1.1\r\nHost: a\r\nPragma: No-Cache\r\n\r\n").header.contains("Cache-Control"));
}

TEST(ParseHead, Expect) {
  // expect_continue needs three things at once: the expectation in any letter case, a body to wait
  // for, and HTTP/1.1. Each of the two refusals below takes away one of the last two.
  EXPECT_TRUE(ok("PUT / HTTP/1.1\r\nHost: a\r\nExpect: 100-Continue\r\nContent-Length: 1\r\n\r\n")
                  .expect_continue);
  EXPECT_FALSE(ok("PUT / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n\r\n").expect_continue);
  EXPECT_FALSE(
      ok("PUT / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n").expect_continue);
}

TEST(ParseHead, Preface) {
  // The opening line of an HTTP/2 connection passes with no Host, although GET with HTTP/2.0 is
  // refused as an unsupported version in the table below.
  auto h = ok("PRI * HTTP/2.0\r\n\r\n");
  EXPECT_EQ(h.method, "PRI");
  EXPECT_EQ(h.major, 2);
}

TEST(ParseHead, Refusals) {
  struct Case {
    const char* head;
    HeadError want;
  };
  // Each row breaks one rule, so the error can be tied to it. Some near misses matter: a space
  // before the colon spoils the name, a lone CR spoils the value, and a line starting with a blank
  // is not joined to the one before. "gzip, chunked" is refused although chunked comes last, and
  // so is chunked given twice. The twenty nines do not fit in 64 bits, and "1, 1" is refused
  // although both numbers agree.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", HeadError::missing_host},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", HeadError::malformed_host},
      {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", HeadError::malformed_host},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", HeadError::bad_request},
      {"GET / HTTP/1.1\r\nHost: a\r\nBad Name: x\r\n\r\n", HeadError::invalid_header_name},
      {"GET / HTTP/1.1\r\nHost: a\r\nX : x\r\n\r\n", HeadError::invalid_header_name},
      {"GET / HTTP/1.1\r\nHost: a\r\n: x\r\n\r\n", HeadError::invalid_header_name},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: a\x01z\r\n\r\n", HeadError::invalid_header_value},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: a\rz\r\n\r\n", HeadError::invalid_header_value},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: a\x7f\r\n\r\n", HeadError::invalid_header_value},
      {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", HeadError::unsupported_version},
      {"GET / HTTP/0.9\r\nHost: a\r\n\r\n", HeadError::unsupported_version},
      {"PRI * HTTP/2.0 \r\n\r\n", HeadError::bad_request},
      {"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n",
       HeadError::unsupported_transfer_encoding},
      {"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       HeadError::unsupported_transfer_encoding},
      {"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "chunked\r\n\r\n",
       HeadError::unsupported_transfer_encoding},
      {"GET / HTTP/1.1\r\nHost: a\r\nExpect: 200-ok\r\n\r\n", HeadError::expectation_failed},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", HeadError::bad_request},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1, 1\r\n\r\n", HeadError::bad_request},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       HeadError::bad_request},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999\r\n\r\n",
       HeadError::bad_request},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", HeadError::bad_request},
      {"GET / HTTP/1.1\r\nHost: a\r\nno colon\r\n\r\n", HeadError::bad_request},
      {"GET /\r\n\r\n", HeadError::bad_request},
      {"GET  / HTTP/1.1\r\nHost: a\r\n\r\n", HeadError::bad_request},
      {"GET / HTTP/1.1 x\r\nHost: a\r\n\r\n", HeadError::bad_request},
      {"GET / HTTP/1\r\nHost: a\r\n\r\n", HeadError::bad_request},
      {"GET / FTP/1.1\r\nHost: a\r\n\r\n", HeadError::bad_request},
      {"G@T / HTTP/1.1\r\nHost: a\r\n\r\n", HeadError::bad_request},
      {"GET relative HTTP/1.1\r\nHost: a\r\n\r\n", HeadError::bad_request},
      {"GET /\x01 HTTP/1.1\r\nHost: a\r\n\r\n", HeadError::bad_request},
  };
  for (const auto& c : cases) {
    auto r = parse_head(c.head);
    // ASSERT leaves the test here, because std::get in the next line would throw if the head had
    // been accepted.
    ASSERT_TRUE(std::holds_alternative<HeadError>(r)) << c.head;
    EXPECT_EQ(static_cast<int>(std::get<HeadError>(r)), static_cast<int>(c.want)) << c.head;
  }
}

TEST(ParseHead, HostRules) {
  // HTTP/1.0 may leave out Host, which then reads as empty; the same request in HTTP/1.1 gives
  // missing_host.
  EXPECT_EQ(ok("GET / HTTP/1.0\r\n\r\n").host, "");
  // CONNECT names its host in the target, so HTTP/1.1 accepts it without a Host field.
  EXPECT_EQ(ok("CONNECT a:443 HTTP/1.1\r\n\r\n").target, "a:443");
  EXPECT_EQ(ok("GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n").host, "[::1]:8080");
  // An empty Host field still counts as present, and the host x in the target is not copied into
  // h.host.
  EXPECT_EQ(ok("GET http://x/y HTTP/1.1\r\nHost:\r\n\r\n").host, "");
}

// A plain field line's value is read 16 bytes at a time: a control byte or DEL stops it
// wherever it stands, so the line is left to the full line rules; a tab or a byte from 0x80 up
// is part of the value; blanks around the value are dropped, also when they straddle a step.
TEST(PlainField, ValueBytesAtEveryPlace) {
  // The sizes lie on both sides of the 16-byte step: 15 ends just short of it, 16 fills it, 17
  // leaves one byte over, and 40 takes two steps and leaves 8.
  for (std::size_t size :
       {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{40}}) {
    for (std::size_t at = 0; at < size; ++at) {
      for (char b : {'\x01', '\x7f', '\x0d', '\t', '\x80'}) {
        std::string value(size, 'v');
        value[at] = b;
        // The blanks around the value must not show up in got, and the second line shows where
        // rest stands afterwards.
        std::string line = "X-Name:  " + value + " \t \r\nNext: 1\r\n";
        std::string_view rest = line;
        std::string_view name;
        std::string_view got;
        bool plain = read_plain_field(rest, name, got);
        const bool inner = at > 0 && at + 1 < size;  // a blank at either end is trimmed
        if (b == '\t' && !inner) continue;
        if (b == '\t' || b == '\x80') {
          ASSERT_TRUE(plain) << size << " " << at;
          EXPECT_EQ(name, "X-Name");
          EXPECT_EQ(got, value) << size << " " << at;
          EXPECT_EQ(rest, "Next: 1\r\n");
        } else {
          EXPECT_FALSE(plain) << size << " " << at << " " << int(b);
          // A line that is not plain leaves rest untouched, so the caller can read the same line
          // again under the full rules.
          EXPECT_EQ(rest, line);
        }
      }
    }
  }
}

TEST(HeadScanner, FindsEndAcrossLineStyles) {
  struct Case {
    std::string buf;
    std::size_t end;
    std::size_t skipped;
  };
  // end counts from the start of the buffer, skipped blank lines included: in the third row 3
  // skipped bytes, 15 for the request line and 2 for the empty line make 20. An end of 0 means
  // that no complete head is there yet. In the fifth row the CR before the CRLF belongs to the
  // line, so that line is not empty.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nrest", 27, 0},
      {"GET / HTTP/1.1\nHost: a\n\nrest", 24, 0},
      {"\r\n\nGET / HTTP/1.0\n\r\n", 20, 3},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r", 0, 0},
      {"GET / HTTP/1.1\r\nX: \r\r\n", 0, 0},
      {"\r\n\r\n", 0, 4},
  };
  for (const auto& c : cases) {
    HeadScanner whole;
    EXPECT_EQ(whole.scan(c.buf), c.end) << c.buf;
    EXPECT_EQ(whole.skipped(), c.skipped) << c.buf;
    // Byte by byte gives the same.
    HeadScanner bytes;
    std::size_t got = 0;
    // Each call passes the buffer from its start with one byte more, in a new string, so the
    // scanner can carry offsets from call to call but not pointers. The loop stops at the first
    // nonzero answer, which exposes an end reported too early.
    for (std::size_t i = 1; i <= c.buf.size() && got == 0; ++i)
      got = bytes.scan(c.buf.substr(0, i));
    EXPECT_EQ(got, c.end) << c.buf;
  }
}

}  // namespace
}  // namespace jr::http
