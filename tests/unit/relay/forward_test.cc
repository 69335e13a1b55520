// forward() and the client against loopback targets that record the exact request bytes.
#include "relay/forward.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "httpc/httpc.h"
#include "tests/unit/relay/httpc_test_target.h"

namespace jr::relay {
namespace {

using testing::Outcome;
using testing::run_forward;
using testing::Target;

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

http::HeaderMap headers(std::initializer_list<std::pair<std::string, std::string>> fields) {
  http::HeaderMap h;
  for (const auto& [k, v] : fields) h.add(k, v);
  return h;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

std::string gzip(std::string_view in) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(in.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void expect_all_closed(Target& t) { EXPECT_TRUE(t.wait_all_closed()); }

struct WireCase {
  std::string name;
  std::string method;
  std::string url_rest;  // appended to "http://127.0.0.1:PORT", or a whole URL with PORT in it
  http::HeaderMap header;
  std::string body;
  std::string want;  // PORT stands for the target's port
};

TEST(Forward, WireForm) {
  const std::vector<WireCase> cases = {
      {"post with caller headers", "POST", "",
       headers({{"Content-Length", "5"},
                {"Content-Type", "application/json"},
                {"X-A", "1"},
                {"X-A", "2"},
                {"Expect", "100-continue"}}),
       "hello",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nUser-Agent: jsonrelay/0.1\r\n"
       "Transfer-Encoding: chunked\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
       "X-A: 1\r\nX-A: 2\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n"
       "5\r\nhello\r\n0\r\n\r\n"},
      {"get without body, escaped path, empty query, no fragment",
       "GET",
       "/a%2Fb/c%20d?#frag",
       {},
       "",
       "GET /a%2Fb/c%20d? HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nUser-Agent: jsonrelay/0.1\r\n"
       "Accept-Encoding: gzip\r\nConnection: close\r\n\r\n"},
      {"head with body, no gzip",
       "HEAD",
       "/h?x=1&y",
       {},
       "x",
       "HEAD /h?x=1&y HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nUser-Agent: jsonrelay/0.1\r\n"
       "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n1\r\nx\r\n0\r\n\r\n"},
      {"lower-case method with empty body is chunked",
       "post",
       "",
       {},
       "",
       "post / HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nUser-Agent: jsonrelay/0.1\r\n"
       "Transfer-Encoding: chunked\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n"
       "0\r\n\r\n"},
      {"user information gives Basic credentials", "DELETE",
       "http://us%20er:p%40ss@127.0.0.1:PORT/", headers({{"Cookie", "a=1"}}), "",
       "DELETE / HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nUser-Agent: jsonrelay/0.1\r\n"
       "Authorization: Basic dXMgZXI6cEBzcw==\r\nCookie: a=1\r\nAccept-Encoding: gzip\r\n"
       "Connection: close\r\n\r\n"},
      {"caller credentials win", "GET", "http://u:p@127.0.0.1:PORT/",
       headers({{"Authorization", "Bearer t"}}), "",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nUser-Agent: jsonrelay/0.1\r\n"
       "Authorization: Bearer t\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n"},
      {"fields the client writes itself", "PUT", "",
       headers({{"User-Agent", ""},
                {"Accept-Encoding", "identity"},
                {"Connection", "keep-alive"},
                {"Trailer", "X"},
                {"Transfer-Encoding", "gzip"},
                {"Host", "evil"},
                {"Keep-Alive", "timeout=5"},
                {"Te", "trailers"}}),
       "b",
       "PUT / HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nTransfer-Encoding: chunked\r\n"
       "Accept-Encoding: identity\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\n"
       "Te: trailers\r\nConnection: close\r\n\r\n1\r\nb\r\n0\r\n\r\n"},
      {"caller user agent cleaned; range stops gzip; close asked already", "GET", "",
       headers({{"User-Agent", "  a\nb  "}, {"Range", "bytes=0-1"}, {"Connection", "Close"}}), "",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nUser-Agent: a b\r\nConnection: Close\r\n"
       "Range: bytes=0-1\r\n\r\n"},
      {"protocol switch keeps the connection", "GET", "",
       headers({{"Upgrade", "websocket"}, {"Connection", "Upgrade"}}), "",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nUser-Agent: jsonrelay/0.1\r\n"
       "Connection: Upgrade\r\nUpgrade: websocket\r\nAccept-Encoding: gzip\r\n\r\n"},
  };
  httpc::Httpc client;
  for (const auto& c : cases) {
    Target t(kOk);
    std::string port = std::to_string(t.port());
    std::string target =
        c.url_rest.starts_with("http") ? replace_all(c.url_rest, "PORT", port) : t.url(c.url_rest);
    Outcome out = run_forward(client, target, c.method, c.header, c.body);
    EXPECT_EQ(out.error, "") << c.name;
    EXPECT_EQ(out.status, 200) << c.name;
    auto reqs = t.requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0], replace_all(c.want, "PORT", port)) << c.name;
    expect_all_closed(t);
  }
}

TEST(Forward, AnswerHeaderAndBody) {
  httpc::Httpc client;
  {
    Target t(
        "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n"
        "Trailer: X\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n"
        "X: 1\r\n\r\n");
    Outcome out = run_forward(client, t.url(), "POST", {}, "x");
    EXPECT_EQ(out.status, 201);
    EXPECT_EQ(out.body, "abcde");
    EXPECT_FALSE(out.header.contains("Transfer-Encoding"));
    EXPECT_FALSE(out.header.contains("Content-Length"));
    EXPECT_FALSE(out.header.contains("Trailer"));
    auto cookies = out.header.find("Set-Cookie");
    EXPECT_EQ((std::vector<std::string>(cookies.begin(), cookies.end())),
              (std::vector<std::string>{"a=1", "b=2"}));
  }
  {
    // A declared length that the target does not meet: what came, then the error.
    Target t("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x'));
    Outcome out = run_forward(client, t.url(), "POST", {}, "x");
    EXPECT_EQ(out.body, std::string(50, 'x'));
    EXPECT_EQ(out.body_error, "unexpected EOF");
    EXPECT_EQ(out.header.get("Content-Length"), "100");
  }
  {
    // Never more than the declared length.
    Target t("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef");
    EXPECT_EQ(run_forward(client, t.url(), "POST", {}, "x").body, "abc");
  }
}

TEST(Forward, Gzip) {
  httpc::Httpc client;
  const std::string plain(100000, 'z');
  const std::string packed = gzip(plain) + gzip("tail");
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Encoding: GZIP\r\nContent-Length: " +
                             std::to_string(packed.size()) + "\r\n\r\n" + packed;
  {
    Target t(answer);
    Outcome out = run_forward(client, t.url(), "POST", {}, "x");
    EXPECT_EQ(out.body, plain + "tail");
    EXPECT_EQ(out.body_error, "");
    EXPECT_FALSE(out.header.contains("Content-Encoding"));
    EXPECT_FALSE(out.header.contains("Content-Length"));
  }
  {
    // The caller asked for gzip itself: the answer passes as received.
    Target t(answer);
    Outcome out = run_forward(client, t.url(), "POST", headers({{"Accept-Encoding", "gzip"}}), "x");
    EXPECT_EQ(out.body, packed);
    EXPECT_EQ(out.header.get("Content-Encoding"), "GZIP");
  }
  {
    Target t("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\nnot gzip at all");
    EXPECT_EQ(run_forward(client, t.url(), "POST", {}, "x").body_error, "gzip: invalid header");
  }
  {
    std::string cut = packed.substr(0, packed.size() / 2);
    Target t("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + cut);
    EXPECT_EQ(run_forward(client, t.url(), "POST", {}, "x").body_error, "unexpected EOF");
  }
  {
    Target t("HTTP/1.1 204 No Content\r\nContent-Encoding: gzip\r\n\r\n");
    Outcome out = run_forward(client, t.url(), "POST", {}, "x");
    EXPECT_EQ(out.status, 204);
    EXPECT_EQ(out.body_error, "");
  }
}

TEST(Forward, ErrorTexts) {
  httpc::Httpc client;
  int closed_port;
  {
    Target gone("");
    closed_port = gone.port();
  }
  const std::string refused = "127.0.0.1:" + std::to_string(closed_port);
  // A label longer than the 63 octets a DNS name allows: the resolver refuses the name itself,
  // without asking a name server, so the answer is the same on a machine without DNS.
  const std::string no_host = std::string(64, 'x') + ".invalid";
  struct Case {
    std::string method, target, want;
  };
  const std::vector<Case> cases = {
      {"POST", "http://" + refused,
       "Post \"http://" + refused + "\": dial tcp " + refused + ": connect: connection refused"},
      {"M-SEARCH", "http://u:secret@" + refused + "/p",
       "M-search \"http://u:***@" + refused + "/p\": dial tcp " + refused +
           ": connect: connection refused"},
      {"get", "ftp://example.com/",
       "get \"ftp://example.com/\": unsupported protocol scheme \"ftp\""},
      {"POST", "", "Post \"\": unsupported protocol scheme \"\""},
      {"POST", "http://:8080/p", "Post \"http://:8080/p\": http: no Host in request URL"},
      {"POST", "http://" + no_host + "/",
       "Post \"http://" + no_host + "/\": dial tcp: lookup " + no_host + ": no such host"},
      {"POST", "http://127.0.0.1:99999/",
       "Post \"http://127.0.0.1:99999/\": dial tcp: address 99999: invalid port"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_forward(client, c.target, c.method, {}, "x").error, c.want) << c.target;
  }

  struct Bad {
    std::string reply, cause;
  };
  const std::vector<Bad> bad = {
      {"garbage\r\n\r\n", "malformed HTTP response \"garbage\""},
      {"", "EOF"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(11 << 20, 'a'),
       "http: server response headers exceeded 10485760 bytes; aborted"},
  };
  for (const auto& b : bad) {
    Target t(b.reply);
    EXPECT_EQ(run_forward(client, t.url("/x"), "POST", {}, "x").error,
              "Post \"" + t.url("/x") + "\": " + b.cause);
    expect_all_closed(t);
  }
}

TEST(Forward, CancelAbandonsTheExchange) {
  httpc::Httpc client;
  {
    Target t("");
    t.hold(true);
    Outcome out =
        run_forward(client, t.url(), "POST", {}, "x", {.after = std::chrono::milliseconds(200)});
    EXPECT_EQ(out.error, "Post \"" + t.url() + "\": context canceled");
    t.hold(false);
    expect_all_closed(t);
  }
  {
    // While the body is being read: raised once its first 10 bytes are in.
    Target t("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    t.hold(true);
    Outcome out = run_forward(client, t.url(), "POST", {}, "x", {.body_bytes = 10});
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.body, "0123456789");
    EXPECT_EQ(out.body_error, "context canceled");
    t.hold(false);
    expect_all_closed(t);
  }
}

TEST(Forward, Redirects) {
  httpc::Httpc client;
  {
    // 302 to a POST: a GET without body to the resolved Location, with the Referer.
    Target t([](const std::string& req) {
      return req.starts_with("POST")
                 ? std::string(
                       "HTTP/1.1 302 Found\r\nLocation: next?a=1\r\nContent-Length: 3\r\n\r\nabc")
                 : std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
    });
    Outcome out = run_forward(client, t.url("/dir/first#frag"), "POST",
                              headers({{"X-Keep", "1"}, {"Cookie", "c=1"}}), "body");
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, "done");
    auto reqs = t.requests();
    ASSERT_EQ(reqs.size(), 2u);
    std::string port = std::to_string(t.port());
    EXPECT_EQ(reqs[1], "GET /dir/next?a=1 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                           "\r\nUser-Agent: jsonrelay/0.1\r\nCookie: c=1\r\nReferer: " +
                           t.url("/dir/first") +
                           "\r\nX-Keep: 1\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n");
    expect_all_closed(t);
  }
  {
    // To another host: credentials and cookies stay behind; the caller's Referer is kept.
    Target other(kOk);
    Target t("HTTP/1.1 301 Moved\r\nLocation: http://localhost:" + std::to_string(other.port()) +
             "/o\r\n\r\n");
    Outcome out = run_forward(client, "http://u:p@127.0.0.1:" + std::to_string(t.port()), "HEAD",
                              headers({{"Authorization", "x"},
                                       {"Cookie", "c"},
                                       {"Cookie2", "c"},
                                       {"Www-Authenticate", "w"},
                                       {"Referer", "mine"}}),
                              "");
    EXPECT_EQ(out.status, 200);
    auto reqs = other.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0], "HEAD /o HTTP/1.1\r\nHost: localhost:" + std::to_string(other.port()) +
                           "\r\nUser-Agent: jsonrelay/0.1\r\nReferer: mine\r\n"
                           "Connection: close\r\n\r\n");
  }
  for (int status : {307, 308, 300}) {
    Target t("HTTP/1.1 " + std::to_string(status) +
             " X\r\nLocation: /elsewhere\r\nContent-Length: 1\r\n\r\nr");
    Outcome out = run_forward(client, t.url(), "POST", {}, "x");
    EXPECT_EQ(out.status, status);
    EXPECT_EQ(out.header.get("Location"), "/elsewhere");
    EXPECT_EQ(out.body, "r");
    EXPECT_EQ(t.requests().size(), 1u);
  }
  {
    Target t("HTTP/1.1 303 See Other\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(run_forward(client, t.url(), "POST", {}, "x").status, 303);
  }
  {
    Target t("HTTP/1.1 302 Found\r\nLocation: /loop\r\n\r\n");
    Outcome out = run_forward(client, t.url(), "POST", {}, "x");
    EXPECT_EQ(out.error, "Post \"/loop\": stopped after 10 redirects");
    EXPECT_EQ(t.requests().size(), 10u);
    expect_all_closed(t);
  }
  {
    Target t("HTTP/1.1 302 Found\r\nLocation: http://[::1\r\n\r\n");
    EXPECT_EQ(run_forward(client, t.url("/a"), "PATCH", {}, "x").error,
              "Patch \"" + t.url("/a") +
                  "\": failed to parse Location header \"http://[::1\": parse \"http://[::1\": "
                  "missing ']' in host");
  }
  {
    Target t("HTTP/1.1 302 Found\r\nLocation: gopher://x/\r\n\r\n");
    EXPECT_EQ(run_forward(client, t.url(), "POST", {}, "x").error,
              "Post \"gopher://x/\": unsupported protocol scheme \"gopher\"");
  }
}

}  // namespace
}  // namespace jr::relay
