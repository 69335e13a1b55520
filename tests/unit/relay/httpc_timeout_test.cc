// The overall time limit of a forwarding, with the client's limit shortened to one second.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <future>

#include "httpc/httpc.h"
#include "relay/forward.h"
#include "tests/unit/relay/httpc_test_target.h"

namespace jr::relay {
namespace {

namespace asio = boost::asio;
using testing::Target;
constexpr std::chrono::milliseconds kLimit{1000};

void rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

TEST(HttpcTimeout, SilentTargetAndTricklingBody) {
  Target silent("");
  silent.hold(true);
  // Sends a head, then a byte every 10 ms for longer than the limit.
  Target trickle(Target::Script([](int fd, const std::atomic<bool>& stop) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    for (int i = 0; i < 300 && !stop; ++i) {
      if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }));

  httpc::Httpc client(kLimit);
  asio::io_context io;
  http::CancelSignal cancel;
  std::string silent_error, body_error, body;
  std::chrono::steady_clock::duration silent_took{}, trickle_took{};
  auto start = std::chrono::steady_clock::now();
  auto target_a = url::parse(silent.url("/s"));
  auto target_b = url::parse(trickle.url("/t"));
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const httpc::Target prepared(*target_a);
        auto r = co_await forward(client, prepared, "POST", {}, "x", cancel);
        silent_took = std::chrono::steady_clock::now() - start;
        if (!r) silent_error = r.error().text;
      },
      rethrow);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const httpc::Target prepared(*target_b);
        auto r = co_await forward(client, prepared, "GET", {}, "", cancel);
        if (!r) co_return;
        for (;;) {
          auto piece = co_await r->body->read();
          if (!piece) {
            body_error = piece.error().text;
            break;
          }
          if (piece->empty()) break;
          body += *piece;
        }
        trickle_took = std::chrono::steady_clock::now() - start;
      },
      rethrow);
  io.run();

  EXPECT_EQ(silent_error, "Post \"" + silent.url("/s") +
                              "\": context deadline exceeded (Client.Timeout exceeded while "
                              "awaiting headers)");
  EXPECT_EQ(
      body_error,
      "context deadline exceeded (Client.Timeout or context cancellation while reading body)");
  EXPECT_GE(body.size(), 1u);
  EXPECT_LT(body.size(), 300u);
  for (auto took : {silent_took, trickle_took}) EXPECT_GE(took, kLimit);
  silent.hold(false);
}

// An answer whose body nobody reads (a caller that stopped reading holds up the copy): the
// limit still ends the exchange, and the target's connection is closed.
TEST(HttpcTimeout, BodyNobodyReadsIsEndedByTheLimit) {
  std::promise<void> cut;
  Target endless(Target::Script([&cut](int fd, const std::atomic<bool>& stop) {
    std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string chunk = "400\r\n" + std::string(1024, 'e') + "\r\n";
    while (!stop && ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
    cut.set_value();
  }));

  httpc::Httpc client(kLimit);
  asio::io_context io;
  http::CancelSignal cancel;
  auto target = url::parse(endless.url("/"));
  std::unique_ptr<httpc::AnswerBody> unread;
  std::string error;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const httpc::Target prepared(*target);
        auto r = co_await forward(client, prepared, "GET", {}, "", cancel);
        if (!r) co_return;
        unread = std::move(r->body);
      },
      rethrow);
  io.run();  // returns once the limit has fired: nothing else is pending
  ASSERT_TRUE(unread);
  EXPECT_EQ(cut.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // A read after the limit says why the body ended.
  io.restart();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto piece = co_await unread->read();
          if (!piece) {
            error = piece.error().text;
            co_return;
          }
          if (piece->empty()) co_return;
        }
      },
      rethrow);
  io.run();
  EXPECT_EQ(
      error,
      "context deadline exceeded (Client.Timeout or context cancellation while reading body)");
}

}  // namespace
}  // namespace jr::relay
