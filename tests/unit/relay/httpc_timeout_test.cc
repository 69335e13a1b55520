// The overall time limit of a forwarding. Slow: it waits out the real 60 seconds (CTest label
// "slow"; run with `ctest -L slow`).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "relay/forward.h"
#include "httpc/httpc.h"
#include "tests/unit/relay/httpc_test_target.h"

namespace jr::relay {
namespace {

namespace asio = boost::asio;
using testing::Target;

TEST(HttpcTimeout, SilentTargetAndTricklingBody) {
  Target silent("");
  silent.hold(true);
  // Sends a head, then a byte every 500 ms for longer than the limit.
  Target trickle(Target::Script([](int fd, const std::atomic<bool>& stop) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    for (int i = 0; i < 140 && !stop; ++i) {
      if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }));

  Httpc client;
  asio::io_context io;
  http::CancelSignal cancel;
  std::string silent_error, body_error, body;
  std::chrono::steady_clock::duration silent_took{}, trickle_took{};
  auto start = std::chrono::steady_clock::now();
  auto target_a = url::parse(silent.url("/s"));
  auto target_b = url::parse(trickle.url("/t"));
  auto rethrow = [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto r = co_await forward(client, *target_a, "POST", {}, "x", cancel);
        silent_took = std::chrono::steady_clock::now() - start;
        if (!r) silent_error = r.error().text;
      },
      rethrow);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto r = co_await forward(client, *target_b, "GET", {}, "", cancel);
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
  EXPECT_GE(body.size(), 100u);
  EXPECT_LE(body.size(), 125u);
  for (auto took : {silent_took, trickle_took}) {
    EXPECT_GE(took, std::chrono::seconds(60));
    EXPECT_LT(took, std::chrono::seconds(63));
  }
  silent.hold(false);
}

}  // namespace
}  // namespace jr::relay
