// Test helpers for the outbound client: a loopback target that records the exact bytes of each
// request and answers as told, and a runner that drives one forwarding in an io_context.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "httpc/httpc.h"
#include "relay/forward.h"
#include "url/url.h"

namespace jr::relay::testing {

// A target on 127.0.0.1. Each connection: the request is read (its head, and a chunked body to
// its last chunk), recorded, and answered with reply(request); an empty reply closes at once.
// With hold set, the target keeps the connection open without answering until it is closed.
class Target {
 public:
  using Reply = std::function<std::string(const std::string& request)>;

  explicit Target(Reply reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  explicit Target(std::string reply) : Target([reply](const std::string&) { return reply; }) {}
  // A target that answers by running script on the connection's socket after the request.
  using Script = std::function<void(int fd, const std::atomic<bool>& stop)>;
  explicit Target(Script script) : Target(Reply([](const std::string&) { return std::string(); })) {
    std::lock_guard lock(mu_);
    script_ = std::move(script);
  }
  ~Target() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (auto& t : conns_) t.join();
  }

  int port() const { return port_; }
  std::string url(std::string_view rest = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(rest);
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Waits until every connection the target accepted has been closed by the client; false
  // when one is still open after limit.
  bool wait_all_closed(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mu_);
    return closed_.wait_for(lock, limit, [this] { return open_ == 0; });
  }
  void hold(bool on) { hold_ = on; }

 private:
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++open_;
      conns_.emplace_back([this, c] { handle(c); });
    }
  }

  void handle(int c) {
    std::string in;
    char buf[65536];
    auto complete = [&in] {
      auto end = in.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      std::string head = in.substr(0, end);
      if (head.find("Transfer-Encoding: chunked") == std::string::npos) return true;
      return in.size() >= end + 9 && in.compare(in.size() - 5, 5, "0\r\n\r\n") == 0 &&
             (in.size() == end + 9 || in.compare(in.size() - 7, 2, "\r\n") == 0);
    };
    while (!complete()) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mu_);
      requests_.push_back(in);
    }
    Script script;
    {
      std::lock_guard lock(mu_);
      script = script_;
    }
    if (script) script(c, stop_);
    std::string out = script ? std::string() : reply_(in);
    for (std::size_t at = 0; at < out.size();) {
      ssize_t n = ::send(c, out.data() + at, out.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    // Waits for the client to close (when holding, without having answered).
    if (!out.empty() || hold_ || script) {
      if (!hold_) ::shutdown(c, SHUT_WR);
      while (!stop_) {
        pollfd ready{c, POLLIN, 0};
        if (::poll(&ready, 1, 20) == 0) continue;  // wakes at once on bytes or the close
        ssize_t n = ::recv(c, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      }
    }
    ::close(c);
    {
      std::lock_guard lock(mu_);
      --open_;
    }
    closed_.notify_all();
  }

  Reply reply_;
  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::thread> conns_;
  std::mutex mu_;
  std::condition_variable closed_;
  std::vector<std::string> requests_;
  std::atomic<int> open_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> hold_{false};
};

struct Outcome {
  std::string error;  // the forwarding's error, or ""
  int status = 0;
  http::HeaderMap header;
  std::string body;
  std::string body_error;  // the error that ended the body, or ""
};

// When run_forward raises the cancellation signal: after a time, or once the answer's body has
// reached a length (a moment the test knows the exchange is in, whatever the machine's load).
struct CancelAt {
  std::optional<std::chrono::milliseconds> after{};
  std::optional<std::size_t> body_bytes{};
};

// Runs one forwarding to target in a fresh io_context and reads its answer to the end.
inline Outcome run_forward(const httpc::Httpc& client, std::string_view target, std::string method,
                           http::HeaderMap header, std::string body, CancelAt cancel_at = {}) {
  namespace asio = boost::asio;
  asio::io_context io;
  Outcome out;
  http::CancelSignal cancel;
  auto u = url::parse(target);
  if (!u) {
    out.error = u.error().text;
    return out;
  }
  asio::steady_timer timer(io);
  if (cancel_at.after) {
    timer.expires_after(*cancel_at.after);
    timer.async_wait([&cancel](const boost::system::error_code& ec) {
      if (!ec) cancel.raise();
    });
  }
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const httpc::Target prepared(*u);
        auto r = co_await forward(client, prepared, method, header, std::move(body), cancel);
        if (!r) {
          out.error = r.error().text;
        } else {
          out.status = r->status;
          out.header = r->header;
          for (;;) {
            auto piece = co_await r->body->read();
            if (!piece) {
              out.body_error = piece.error().text;
              break;
            }
            if (piece->empty()) break;
            out.body += *piece;
            if (cancel_at.body_bytes && out.body.size() >= *cancel_at.body_bytes) cancel.raise();
          }
        }
        timer.cancel();
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  return out;
}

}  // namespace jr::relay::testing
