/*
 * Runs the real serve() and talks to it over loopback TCP with plain blocking sockets. TestServer
 * starts serve() on a thread of its own, waits until the port is known, and stops and joins it
 * when the test ends. The tests cover the errors for ports that cannot be used, the thread on
 * which one connection's requests run, and how a handler learns that its caller has left.
 */
#include "http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "log/log.h"

namespace jr::http {
namespace {

// The caller owns the returned descriptor and closes it.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE would
    // end the whole test program. send may take only part of the data, hence the loop.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads until the reply so far ends with end (or the peer closes).
std::string read_until(int fd, std::string_view end) {
  std::string out;
  char buf[4096];
  // The reply must stop exactly at end; with other bytes after it, the loop waits for more until
  // the peer closes.
  while (!std::string_view(out).ends_with(end)) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A server on a free port, running on its own thread until the test ends.
class TestServer {
 public:
  explicit TestServer(Handler h, unsigned threads = 2)
      : log_file_(std::tmpfile()), log_(fileno(log_file_)) {
    std::promise<std::uint16_t> bound;
    // The thread starts in the constructor's body, not in the initialiser list, because it uses
    // stop_ and result_, and result_ is declared after thread_.
    thread_ = std::thread([this, h = std::move(h), threads, &bound] {
      ServeOptions opts;
      opts.on_listening = [&](std::uint16_t p) { bound.set_value(p); };
      opts.threads = threads;
      opts.stop = stop_.get_token();
      result_ = serve(0, h, log_, opts);
    });
    // Blocks until serve() has reported the port that the system picked for port 0.
    port_ = bound.get_future().get();
  }
  // The join must come before result_ is read, since the server thread writes it, and before the
  // file is closed, since log_ writes to its descriptor until then.
  ~TestServer() {
    stop_.request_stop();
    thread_.join();
    EXPECT_TRUE(result_.ok());
    std::fclose(log_file_);
  }
  std::uint16_t port() const { return port_; }

 private:
  // Declared before log_, which is built from this file's descriptor; members are initialised in
  // order of declaration.
  std::FILE* log_file_;
  log::Log log_;
  std::stop_source stop_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  Result<void> result_;
};

TEST(Serve, ListeningErrors) {
  log::Log log(2);
  Handler h = [](Request&, ResponseWriter&) -> boost::asio::awaitable<void> { co_return; };
  // Numbers outside the port range are refused, and the text shows the number as given.
  for (std::int64_t port : {std::int64_t{70000}, std::int64_t{-1}}) {
    auto r = serve(port, h, log);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "listen tcp: address " + std::to_string(port) + ": invalid port");
  }
  // This server holds its port for the rest of the test, so a second bind to it must fail.
  TestServer busy(h);
  auto r = serve(busy.port(), h, log);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text,
            "listen tcp :" + std::to_string(busy.port()) + ": bind: address already in use");
}

TEST(Serve, RequestsOfOneConnectionShareOneThread) {
  // These outlive the server, whose destructor joins the thread running the handler that refers to
  // them.
  std::mutex mu;
  std::set<std::thread::id> threads;
  TestServer server([&](Request& req, ResponseWriter& w) -> boost::asio::awaitable<void> {
    {
      std::lock_guard lock(mu);
      threads.insert(std::this_thread::get_id());
    }
    w.header().set("Content-Type", "t/t");
    co_await w.write(req.method + " " + req.target + " " + req.host);
  });
  int fd = connect_to(server.port());
  for (int i = 0; i < 5; ++i) {
    send_all(fd, "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    // The body echoes method, target and host, as in "GET /3 h". Waiting for it keeps one request
    // in flight at a time.
    std::string got = read_until(fd, "GET /" + std::to_string(i) + " h");
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\nContent-Type: t/t\r\nDate: ")) << got;
  }
  ::close(fd);
  // The server has two threads to choose from, so a single id after five requests shows that the
  // connection stayed on one.
  EXPECT_EQ(threads.size(), 1u);
}

TEST(Serve, CallerLeavingRaisesCancelOnceTheBodyIsRead) {
  std::promise<bool> raised;
  std::promise<void> body_read;
  TestServer server([&](Request& req, ResponseWriter& w) -> boost::asio::awaitable<void> {
    std::string body;
    while (true) {
      auto piece = co_await req.read_body(100);
      // An empty piece marks the end of the body.
      if (!piece.ok() || piece->empty()) break;
      body += *piece;
    }
    // The client is still connected here, so cancel must not be raised yet; only after the promise
    // below is set does the test close the socket.
    bool was_raised_early = req.cancel.raised();
    body_read.set_value();
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    std::chrono::seconds(60));
    // The caller's leaving ends the wait by cancelling the timer. If that never happens, the timer
    // runs out after 60 seconds and the handler reports false.
    auto sub = req.cancel.subscribe([&] { timer.cancel(); });
    // as_tuple delivers the cancelled wait as a value; without it the co_await would throw and
    // raised would not be set.
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    raised.set_value(!was_raised_early && req.cancel.raised() && body == "{}");
    co_await w.write("late");  // goes nowhere, fails quietly
  });
  int fd = connect_to(server.port());
  send_all(fd, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_EQ(body_read.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ::close(fd);
  auto f = raised.get_future();
  // Longer than the handler's own 60 seconds, so its answer arrives even when cancel was not
  // raised.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(90)), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

}  // namespace
}  // namespace jr::http
