#include "http/internal/reply_framer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace jr::http {
namespace {

// Replaces the Date value (checked for its form) with "D".
std::string undate(std::string s) {
  static const std::regex date(
      "Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|"
      "Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n");
  return std::regex_replace(s, date, "Date: D\r\n");
}

struct Piece {
  std::string data;
  bool relayed = true;
};

// Runs a whole reply: pieces appended (writing the head when due), then finish. Returns what
// went out, with a "|" wherever a send happened. in_place: relayed pieces after the head are
// framed by relay() as the connection sends them, one gathered write per batch.
std::string run(ReplyFramer& f, const std::vector<Piece>& pieces, bool close_rest = false,
                bool in_place = false) {
  std::string wire;
  auto send = [&] {
    if (f.out_ready()) {
      wire += f.out();
      wire += "|";
      f.out().clear();
    }
  };
  for (const auto& p : pieces) {
    if (in_place && p.relayed && f.head_written()) {
      ReplyFramer::Gather g = f.relay(p.data);
      for (std::size_t i = 0; i < g.count; ++i) wire += g.parts[i];
      if (g.count > 0) {
        wire += "|";
        f.written();
      }
      continue;
    }
    f.append(p.data, p.relayed);
    if (f.head_due()) f.write_head(false, close_rest);
    send();
  }
  if (!f.head_written()) f.write_head(true, close_rest);
  f.finish();
  send();
  return undate(wire);
}

// Relayed pieces framed without being copied go out as the same bytes, in the same sends, as
// pieces copied into batches: for every framing and for batches that end inside a piece,
// exactly at its end, or after many small ones.
TEST(ReplyFramer, RelayedPiecesSentInPlaceMatchCopiedOnes) {
  const std::vector<std::vector<std::size_t>> splits = {
      {300, 212, 1600, 10}, {600, 1448, 1, 2047, 2048, 3},
      {511, 1, 5000},       {512},
      {4096, 4096, 7},      {100, 100, 100, 100, 100, 100, 100, 100, 1700, 1}};
  struct Framing {
    const char* what;
    ReplyContext ctx;
    const char* length;  // a declared Content-Length, or null
  };
  const Framing framings[] = {{"chunked", {}, nullptr},
                              {"declared length", {}, "3000"},
                              {"unframed", {.http11 = false, .caller_close = true}, nullptr},
                              {"HEAD", {.head_request = true}, nullptr}};
  for (const auto& split : splits) {
    std::vector<Piece> pieces;
    char c = 'a';
    for (std::size_t n : split) {
      pieces.push_back({std::string(n, c)});
      c = static_cast<char>(c == 'z' ? 'a' : c + 1);
    }
    for (const auto& framing : framings) {
      ReplyFramer a(framing.ctx);
      ReplyFramer b(framing.ctx);
      for (ReplyFramer* f : {&a, &b}) {
        f->header().set("Content-Type", "t/t");
        if (framing.length != nullptr) f->header().set("Content-Length", framing.length);
      }
      std::string want = run(a, pieces);
      EXPECT_EQ(run(b, pieces, false, true), want)
          << framing.what << ", " << split.size() << " pieces";
      EXPECT_EQ(a.close_after(), b.close_after()) << framing.what;
    }
  }
}

TEST(ReplyFramer, ShortRelayedBodyGetsLengthAndDetectedType) {
  ReplyFramer f({});
  f.set_status(200);
  EXPECT_EQ(run(f, {{"hel"}, {"lo"}}),
            "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 5\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nhello|");
  EXPECT_FALSE(f.close_after());
}

TEST(ReplyFramer, RelayedBodyOf512GoesChunkedInBatches) {
  ReplyFramer f({});
  f.header().add("Set-Cookie", "a=1");
  f.header().add("Set-Cookie", "b=2");
  f.header().set("Content-Type", "x/y");
  std::string a(300, 'a'), b(212, 'b'), c(1600, 'c'), d(10, 'd');
  EXPECT_EQ(run(f, {{a}, {b}, {c}, {d}}),
            "HTTP/1.1 200 OK\r\nContent-Type: x/y\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"
            "Date: D\r\nTransfer-Encoding: chunked\r\n\r\n"
            "840\r\n" +
                a + b + c + "\r\n|a\r\n" + d + "\r\n0\r\n\r\n|");
}

TEST(ReplyFramer, DeclaredLengthSentAsItComesAndEnforced) {
  ReplyFramer f({});
  f.header().set("Content-Length", "100");
  f.header().set("Content-Type", "t/t");
  std::string big(600, 'x');
  EXPECT_EQ(run(f, {{big.substr(0, 40)}, {big.substr(0, 550)}}),
            "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Type: t/t\r\nDate: D\r\n\r\n" +
                big.substr(0, 100) + "|");
  EXPECT_FALSE(f.close_after());

  ReplyFramer short_body({});
  short_body.header().set("Content-Length", "100");
  short_body.header().set("Content-Type", "t/t");
  run(short_body, {{std::string(50, 'x')}});
  EXPECT_TRUE(short_body.close_after());
}

TEST(ReplyFramer, ErrorTextUpTo2048HasLengthLongerIsChunked) {
  for (std::size_t n : {std::size_t{2048}, std::size_t{2049}}) {
    ReplyFramer f({});
    f.header().set("Content-Type", "text/plain; charset=utf-8");
    f.set_status(400);
    std::string text(n, 'e');
    std::string wire = run(f, {{text, false}});
    if (n == 2048) {
      EXPECT_EQ(wire,
                "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Date: D\r\nContent-Length: 2048\r\n\r\n" +
                    text + "|");
    } else {
      EXPECT_EQ(wire,
                "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Date: D\r\nTransfer-Encoding: chunked\r\n\r\n801\r\n" +
                    text + "\r\n|0\r\n\r\n|");
    }
  }
}

TEST(ReplyFramer, Http10Callers) {
  // Unknown length: unframed, then closed, nothing said about it.
  ReplyFramer plain({.http11 = false, .caller_close = true});
  plain.header().set("Content-Type", "t/t");
  std::string body(600, 'z');
  EXPECT_EQ(run(plain, {{body}}),
            "HTTP/1.1 200 OK\r\nContent-Type: t/t\r\nDate: D\r\n\r\n" + body + "|");
  EXPECT_TRUE(plain.close_after());
  // Keep-alive asked, known length: said and kept.
  ReplyFramer ka({.http11 = false, .caller_keep_alive = true});
  EXPECT_EQ(run(ka, {{"{}"}}),
            "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 2\r\nContent-Type: text/plain; "
            "charset=utf-8\r\nConnection: keep-alive\r\n\r\n{}|");
  EXPECT_FALSE(ka.close_after());
  // Keep-alive asked, unknown length: closed.
  ReplyFramer ka_long({.http11 = false, .caller_keep_alive = true});
  ka_long.header().set("Content-Type", "t/t");
  EXPECT_EQ(run(ka_long, {{body}}),
            "HTTP/1.1 200 OK\r\nContent-Type: t/t\r\nDate: D\r\n\r\n" + body + "|");
  EXPECT_TRUE(ka_long.close_after());
}

TEST(ReplyFramer, StatusesWithoutBody) {
  struct Case {
    int status;
    bool head;
    std::string want;
  };
  const Case cases[] = {
      {204, false, "HTTP/1.1 204 No Content\r\nContent-Type: t/t\r\nDate: D\r\n\r\n|"},
      {304, false, "HTTP/1.1 304 Not Modified\r\nEtag: x\r\nDate: D\r\n\r\n|"},
      {200, true,
       "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Type: t/t\r\nEtag: x\r\nDate: D\r\n\r\n|"},
  };
  for (const auto& c : cases) {
    ReplyFramer f({.head_request = c.head});
    f.header().set("Content-Type", "t/t");
    f.header().set("Content-Length", "7");
    f.header().set("Transfer-Encoding", "chunked");
    if (c.status != 204) f.header().set("Etag", "x");
    f.set_status(c.status);
    EXPECT_EQ(run(f, {{"ignored"}}), c.want) << c.status;
    EXPECT_FALSE(f.close_after()) << c.status;
  }
}

TEST(ReplyFramer, ConnectionRules) {
  struct Case {
    ReplyContext ctx;
    const char* connection;  // the reply's own Connection header, or nullptr
    bool close_rest;
    const char* want_fields;
    bool want_close;
  };
  const Case cases[] = {
      {{}, nullptr, false, "", false},
      {{.caller_close = true}, nullptr, false, "Connection: close\r\n", true},
      {{}, "close", false, "Connection: close\r\n", true},
      {{}, "Close", false, "Connection: Close\r\n", false},
      {{}, "keep-alive, CLOSE", false, "Connection: keep-alive, CLOSE\r\n", false},
      {{.caller_close = true},
       "keep-alive, CLOSE",
       false,
       "Connection: keep-alive, CLOSE\r\n",
       true},
      {{.caller_close = true}, "keep-alive", false, "Connection: close\r\n", true},
      {{}, nullptr, true, "Connection: close\r\n", true},
      {{.must_close = true}, nullptr, false, "Connection: close\r\n", true},
  };
  for (const auto& c : cases) {
    ReplyFramer f(c.ctx);
    f.header().set("Content-Type", "t/t");
    if (c.connection) f.header().set("Connection", c.connection);
    std::string wire = run(f, {{"x"}}, c.close_rest);
    std::string own =
        c.connection && std::string(c.want_fields).find(c.connection) != std::string::npos
            ? std::string(c.want_fields)
            : "";
    std::string added = own.empty() ? std::string(c.want_fields) : "";
    EXPECT_EQ(wire, "HTTP/1.1 200 OK\r\n" + own +
                        "Content-Type: t/t\r\nDate: D\r\n"
                        "Content-Length: 1\r\n" +
                        added + "\r\nx|")
        << (c.connection ? c.connection : "-");
    EXPECT_EQ(f.close_after(), c.want_close) << (c.connection ? c.connection : "-");
  }
}

TEST(ReplyFramer, OwnDateAndEncodingKept) {
  ReplyFramer f({});
  f.header().set("Date", "yesterday");
  f.header().set("Content-Encoding", "gzip");
  f.header().set("X-Bad", "a\r\nInjected: 1");
  EXPECT_EQ(run(f, {{"\x1f\x8b\x08"}}),
            "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nDate: yesterday\r\n"
            "X-Bad: a  Injected: 1\r\nContent-Length: 3\r\n\r\n\x1f\x8b\x08|");
}

TEST(ReplyFramer, EmptyBody) {
  ReplyFramer f({});
  EXPECT_EQ(run(f, {}), "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n|");
  ReplyFramer h({.head_request = true});
  EXPECT_EQ(run(h, {}), "HTTP/1.1 200 OK\r\nDate: D\r\n\r\n|");
}

}  // namespace
}  // namespace jr::http
