/*
 * Checks ResponseParser from raw answer bytes to status, headers, body and error text. run() feeds
 * the parser piece by piece and gathers what comes out in an Outcome, which is compared as a whole
 * with the one in the table. The same table runs with each input in one piece and again with
 * random cuts, so a result may not depend on how the bytes arrived. Two more tests cover
 * parse_head_block, which takes a finished head, and a long body handed out as it comes in.
 */
#include "httpc/internal/response_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace jr::httpc {
namespace {

// An empty error means success. What was read before an error stays, so a short body still shows
// its status, headers and first bytes.
struct Outcome {
  int status = 0;
  std::string headers;  // "Name=v1,v2;" for each field
  std::string body;
  std::string error;  // the first error, head or body
  bool operator==(const Outcome&) const = default;
};

// Lets a failed comparison print both outcomes in readable form.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{" << o.status << " [" << o.headers << "] body=" << o.body << " error=" << o.error
            << "}";
}

// "Name=v1,v2;" for each field.
std::string fields_text(const http::HeaderMap& header) {
  std::string out;
  // The text follows the order of fields(), not that of arrival: x-thing sent before
  // Content-length comes out as "Content-Length=0;X-Thing=v;".
  for (const auto& f : header.fields()) {
    out += f.name;
    char sep = '=';
    for (std::string_view v : f.values) {
      out += sep;
      out += v;
      sep = ',';
    }
    out += ";";
  }
  return out;
}

// Feeds input to a parser in the given piece sizes (the last piece takes the rest), then ends
// the stream, and collects what comes out.
Outcome run(std::string_view input, const std::vector<std::size_t>& cuts, bool head_request) {
  ResponseParser p(head_request);
  Outcome out;
  std::size_t at = 0, cut = 0;
  bool head = false;
  // Each round first takes all that the parser can give and only then adds input, so even an empty
  // input is asked for a head before the stream ends.
  for (;;) {
    if (!head) {
      auto r = p.parse_head();
      if (!r) {
        out.error = r.error().text;
        return out;
      }
      // False means that the head is not complete yet, so parse_head is called again after the
      // next piece.
      head = *r;
      if (head) {
        out.status = p.head().status;
        out.headers = fields_text(p.head().header);
      }
    }
    if (head) {
      auto piece = p.body();
      // One append can hold several body pieces, such as two chunks, so body() is called until it
      // has nothing more. An empty piece means either that the body is done or that more input is
      // needed, and done tells which.
      while (piece && !piece->data.empty()) {
        out.body += piece->data;
        piece = p.body();
      }
      if (!piece) {
        out.error = piece.error().text;
        return out;
      }
      if (piece->done) return out;
    }
    if (at >= input.size()) {
      // The end of input completes a body that is read to close, but is an error within a head, a
      // counted body or a chunked one. It may still hand out data, so it is drained in the same
      // way.
      auto end = p.at_eof();
      while (end && !end->data.empty()) {
        out.body += end->data;
        end = p.at_eof();
      }
      if (!end) out.error = end.error().text;
      return out;
    }
    // With no cuts the first piece is the whole input.
    std::size_t n = cut < cuts.size() ? cuts[cut++] : input.size() - at;
    n = std::min(n, input.size() - at);
    p.append(input.substr(at, n));
    at += n;
  }
}

struct Case {
  std::string name;
  std::string input;
  Outcome want;
  bool head_request = false;
};

std::vector<Case> cases() {
  // The value alone is as long as the limit, so the head as a whole is over it.
  std::string big_head =
      "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxAnswerHeadBytes, 'a') + "\r\n\r\n";
  std::string max_head = "HTTP/1.1 200 OK\r\nX: ";
  // The opening text is 17 bytes of status line and 3 of "X: ", and 4 more close the head. The
  // value is therefore the limit less 24, and the whole head is exactly at the limit.
  max_head += std::string(kMaxAnswerHeadBytes - max_head.size() - 4, 'a') + "\r\n\r\n";
  // Chunk sizes are hexadecimal, so 1A covers the 26 letters. A 204 or 304 answer, or one to a
  // HEAD request, has no body whatever its Content-Length says. The control byte row gives its
  // length of 27, because the zero byte would otherwise end the text. The endless chunk size has
  // no line end and must fail at its limit, without waiting for the end of the stream.
  return {
      {"content length",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA",
       {200, "Content-Length=5;", "hello", ""}},
      {"chunked with extension and trailer",
       "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\nTrailer: X\r\n"
       "\r\n5;ext=1\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX: y\r\n\r\n",
       {201, "", "helloabcdefghijklmnopqrstuvwxyz", ""}},
      {"read to close",
       "HTTP/1.0 200 OK\nSet-Cookie: a=1\nset-cookie: b=2\n\nall of it",
       {200, "Set-Cookie=a=1,b=2;", "all of it", ""}},
      {"values trimmed, names canonical",
       "HTTP/1.1 200 OK\r\nx-thing:  v \t\r\nContent-length: 0\r\n\r\n",
       {200, "Content-Length=0;X-Thing=v;", "", ""}},
      {"interim answers skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n"
       "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n",
       {204, "Content-Length=7;", "", ""}},
      {"head request has no body",
       "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n",
       {200, "Content-Length=7;", "", ""},
       true},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\nignored", {304, "", "", ""}},
      {"head at its limit",
       max_head,
       {200, "X=" + std::string(kMaxAnswerHeadBytes - 24, 'a') + ";", "", ""}},
      {"head over its limit",
       big_head,
       {0, "", "", "http: server response headers exceeded 10485760 bytes; aborted"}},
      {"nothing at all", "", {0, "", "", "EOF"}},
      {"cut in the head", "HTTP/1.1 200 OK\r\nA: b", {0, "", "", "unexpected EOF"}},
      {"short body",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       {200, "Content-Length=10;", "abc", "unexpected EOF"}},
      {"cut chunked body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
       {200, "", "ab", "unexpected EOF"}},
      {"garbage", "garbage\r\n\r\n", {0, "", "", "malformed HTTP response \"garbage\""}},
      {"bad version",
       "HTTP/2.0 200 OK\r\n\r\n",
       {0, "", "", "malformed HTTP version \"HTTP/2.0\""}},
      {"bad status", "HTTP/1.1 2x0 OK\r\n\r\n", {0, "", "", "malformed HTTP status code \"2x0\""}},
      {"bad header line",
       "HTTP/1.1 200 OK\r\nno colon\r\n\r\n",
       {0, "", "", "malformed MIME header line: \"no colon\""}},
      {"control byte in value",
       std::string("HTTP/1.1 200 OK\r\nA: x\0y\r\n\r\n", 27),
       {0, "", "", "malformed MIME header line: \"A: x\\x00y\""}},
      {"bad content length",
       "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
       {0, "", "", "bad Content-Length \"-1\""}},
      {"conflicting content lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       {0, "", "", "http: message cannot contain multiple Content-Length headers; got \"2\""}},
      {"unsupported transfer coding",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n",
       {0, "", "", "unsupported transfer encoding: \"gzip\""}},
      {"bad chunk size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       {200, "", "", "malformed chunked encoding"}},
      {"chunk without its line end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nabc",
       {200, "", "a", "malformed chunked encoding"}},
      {"endless chunk size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
           std::string(http::kMaxChunkLineBytes, '0'),
       {200, "", "", "malformed chunked encoding"}},
      {"trailer without a colon",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX\r\n\r\n",
       {200, "", "ok", "malformed chunked encoding"}},
      {"trailer ending in a bare LF",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX: 1\n\r\n",
       {200, "", "ok", "malformed chunked encoding"}},
      {"too many interim answers",
       [] {
         std::string s;
         // The comparison is <= so that one interim answer more than allowed comes before the
         // final one.
         for (int i = 0; i <= kMaxInterimAnswers; ++i) s += "HTTP/1.1 100 Continue\r\n\r\n";
         return s + "HTTP/1.1 200 OK\r\n\r\n";
       }(),
       {0, "", "", "http: too many 1xx informational responses"}},
  };
}

TEST(ResponseParser, Table) {
  for (const auto& c : cases()) {
    EXPECT_EQ(run(c.input, {}, c.head_request), c.want) << c.name;
  }
}

// Every split of the input gives the same result as the whole input at once.
TEST(ResponseParser, RandomSplitsGiveTheSameResult) {
  std::mt19937 rng(7);
  for (const auto& c : cases()) {
    // Leaves out the rows at the head limit, which are over ten million bytes long and would take
    // far too many small appends.
    if (c.input.size() > 100000) continue;
    for (int round = 0; round < 50; ++round) {
      std::vector<std::size_t> cuts;
      // The first 25 rounds use pieces of 1 to 3 bytes, which often part a CR from its LF; the
      // later ones go up to 40 and mix whole lines with cut ones.
      std::uniform_int_distribution<std::size_t> size(1, round < 25 ? 3 : 40);
      // The cuts add up to at least the whole input, so no large rest is left for the last piece;
      // run() shortens a cut that reaches past the end.
      for (std::size_t total = 0; total < c.input.size();) {
        cuts.push_back(size(rng));
        total += cuts.back();
      }
      ASSERT_EQ(run(c.input, cuts, c.head_request), c.want) << c.name << " round " << round;
    }
  }
}

// A head block is read to its end whether or not an empty line closes it: a last line
// without its line end still counts, and nothing after it is looked for.
TEST(ResponseParser, HeadBlockEndsWithItsLastLine) {
  // The parser answers "unexpected EOF" to the first row's bytes, because more could follow; here
  // the block is known to be complete, so the field counts. A line starting with a blank is
  // refused, not joined to the field above it.
  const std::vector<Case> rows = {
      {"no line end after a field", "HTTP/1.1 200 OK\r\nA: b", {200, "A=b;", "", ""}},
      {"no empty line", "HTTP/1.1 200 OK\r\nA: b\r\nc:d\n", {200, "A=b;C=d;", "", ""}},
      {"status line alone", "HTTP/1.1 204 No Content", {204, "", "", ""}},
      {"folded-looking last line",
       "HTTP/1.1 200 OK\r\nA: b\r\n c",
       {0, "", "", "malformed MIME header line: \" c\""}},
      {"malformed last line",
       "HTTP/1.1 200 OK\r\nno colon",
       {0, "", "", "malformed MIME header line: \"no colon\""}},
  };
  for (const auto& c : rows) {
    auto head = parse_head_block(c.input);
    Outcome got;
    if (head) {
      got.status = head->status;
      got.headers = fields_text(head->header);
    } else {
      got.error = head.error().text;
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(ResponseParser, BodyIsHandedOutWithoutGrowingTheBuffer) {
  ResponseParser p(false);
  // The declared length is far more than the test sends, so the body is still open after the last
  // piece.
  p.append("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
  ASSERT_TRUE(*p.parse_head());
  EXPECT_EQ(p.content_length(), 100000000);
  std::string piece(65536, 'x');
  std::size_t total = 0;
  for (int i = 0; i < 100; ++i) {
    p.append(piece);
    // One call for each append, with no draining loop: the total below only adds up if each
    // 65536-byte piece comes out whole and at once.
    auto r = p.body();
    ASSERT_TRUE(r);
    total += r->data.size();
  }
  EXPECT_EQ(total, 100u * 65536);
}

}  // namespace
}  // namespace jr::httpc
