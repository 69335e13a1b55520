#include "http/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "http/internal/connection.h"
#include "log/log.h"

namespace jr::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using std::chrono::milliseconds;

constexpr milliseconds kFirstAcceptDelay{5};
constexpr milliseconds kMaxAcceptDelay{1000};
constexpr int kKeepAliveSeconds = 15;

// An operating-system error as a lower-case description ("address already in use").
std::string describe(const boost::system::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// A delay as "5ms", "640ms" or "1s".
std::string format_delay(milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

bool temporary(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED: case EINTR:
    case EAGAIN: case EPROTO: case EPERM: case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

// No-delay and keep-alive with its 15-second period, set once on the listening socket:
// Linux copies these options to every connection it accepts, which saves four system calls
// per connection.
void tune(tcp::acceptor& a) {
  boost::system::error_code ignored;
  a.set_option(tcp::no_delay(true), ignored);
  a.set_option(asio::socket_base::keep_alive(true), ignored);
  int secs = kKeepAliveSeconds;
  ::setsockopt(a.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(a.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

// The CPUs this process may run on (taskset, cgroup cpusets), which the hardware count
// ignores: more event loops than usable CPUs only add context switches.
unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Binds ":port": the IPv6 wildcard serving IPv4 too where the machine has IPv6, else IPv4.
Result<void> bind_all(tcp::acceptor& acceptor, std::uint16_t port) {
  std::string where = "listen tcp :" + std::to_string(port) + ": ";
  boost::system::error_code ec;
  acceptor.open(tcp::v6(), ec);
  bool v6 = !ec;
  if (v6) {
    acceptor.set_option(asio::ip::v6_only(false), ec);
  } else {
    acceptor.open(tcp::v4(), ec);
    if (ec) return Error{where + "socket: " + describe(ec)};
  }
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  tcp::endpoint ep = v6 ? tcp::endpoint(asio::ip::address_v6::any(), port)
                        : tcp::endpoint(asio::ip::address_v4::any(), port);
  acceptor.bind(ep, ec);
  if (ec) return Error{where + "bind: " + describe(ec)};
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error{where + "listen: " + describe(ec)};
  return {};
}

// The bound address as "[::]:8080" or "0.0.0.0:8080".
std::string acceptor_name(const tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  auto ep = acceptor.local_endpoint(ec);
  if (ec) return "?";
  std::string addr = ep.address().to_string();
  if (ep.address().is_v6()) addr = "[" + addr + "]";
  return addr + ":" + std::to_string(ep.port());
}

struct Pool {
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::size_t next = 0;
  asio::io_context& pick() { return *contexts[next++ % contexts.size()]; }
};

asio::awaitable<Result<void>> accept_loop(tcp::acceptor& acceptor, Pool& pool,
                                          const Handler& handler, log::Log& log,
                                          const bool& stopping) {
  milliseconds delay{0};
  asio::steady_timer timer(acceptor.get_executor());
  while (true) {
    asio::io_context& target = pool.pick();
    auto [ec, accepted] =
        co_await acceptor.async_accept(target, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (stopping) co_return Result<void>();
      if (temporary(ec)) {
        delay = delay.count() == 0 ? kFirstAcceptDelay : std::min(delay * 2, kMaxAcceptDelay);
        log.line("http: Accept error: accept tcp " + acceptor_name(acceptor) + ": accept4: " +
                 describe(ec) + "; retrying in " + format_delay(delay));
        timer.expires_after(delay);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      co_return Error{"accept tcp " + acceptor_name(acceptor) + ": accept4: " + describe(ec)};
    }
    delay = milliseconds{0};
    tcp::socket socket(std::move(accepted));
    asio::co_spawn(target, serve_connection(std::move(socket), handler, log),
                   [](std::exception_ptr) {});
  }
}

}  // namespace

Result<void> serve(std::int64_t port, Handler handler, log::Log& log, ServeOptions options) {
  if (port < 0 || port > 65535) {
    return Error{"listen tcp: address " + std::to_string(port) + ": invalid port"};
  }
  unsigned threads = options.threads != 0 ? options.threads : usable_cpus();
  // One event loop per thread: a connection stays on the thread it was given, so everything of
  // one request runs on one thread without locks.
  Pool pool;
  for (unsigned i = 0; i < threads; ++i) {
    pool.contexts.push_back(std::make_unique<asio::io_context>(1));
    // Each loop's descriptors (epoll, timers) are made now: made lazily on the first
    // connection, they could fail when the process is out of descriptors.
    asio::steady_timer warm(*pool.contexts.back());
  }
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& c : pool.contexts) guards.push_back(asio::make_work_guard(*c));

  tcp::acceptor acceptor(*pool.contexts[0]);
  if (auto bound = bind_all(acceptor, static_cast<std::uint16_t>(port)); !bound) return bound;
  tune(acceptor);
  if (options.on_listening) options.on_listening(acceptor.local_endpoint().port());

  bool stopping = false;
  std::optional<Result<void>> result;
  asio::co_spawn(*pool.contexts[0], accept_loop(acceptor, pool, handler, log, stopping),
                 [&](std::exception_ptr e, Result<void> r) {
                   if (e) {
                     result = Error{"http: accepting connections failed"};
                   } else {
                     result = std::move(r);
                   }
                   for (auto& c : pool.contexts) c->stop();
                 });
  std::stop_callback on_stop(options.stop, [&] {
    asio::post(*pool.contexts[0], [&] {
      stopping = true;
      boost::system::error_code ignored;
      acceptor.close(ignored);
    });
  });

  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) {
    workers.emplace_back([&pool, i] {
      while (!pool.contexts[i]->stopped()) {
        try {
          pool.contexts[i]->run();
        } catch (...) {
          // Connection coroutines catch their own failures; keep the loop alive regardless.
        }
      }
    });
  }
  while (!pool.contexts[0]->stopped()) {
    try {
      pool.contexts[0]->run();
    } catch (...) {
    }
  }
  for (auto& w : workers) w.join();
  if (!result) return Error{"http: accepting connections failed"};
  return std::move(*result);
}

}  // namespace jr::http
