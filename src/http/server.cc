#include "http/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http/deadline.h"
#include "http/internal/connection.h"
#include "http/socket.h"
#include "log/log.h"

namespace jr::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using std::chrono::milliseconds;

constexpr milliseconds kFirstAcceptDelay{5};
constexpr milliseconds kMaxAcceptDelay{1000};
constexpr int kKeepAliveSeconds = 15;

// A delay as "5ms", "640ms" or "1s".
std::string format_delay(milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

bool temporary(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case EPROTO:
    case EPERM:
    case ETIMEDOUT:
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
    if (ec) return Error{where + "socket: " + errno_text(ec)};
  }
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  tcp::endpoint ep = v6 ? tcp::endpoint(asio::ip::address_v6::any(), port)
                        : tcp::endpoint(asio::ip::address_v4::any(), port);
  acceptor.bind(ep, ec);
  if (ec) return Error{where + "bind: " + errno_text(ec)};
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error{where + "listen: " + errno_text(ec)};
  return {};
}

// Binds one address: "listen tcp 127.0.0.1:8080: bind: address already in use".
Result<void> bind_one(tcp::acceptor& acceptor, std::string_view address, std::uint16_t port) {
  boost::system::error_code ec;
  asio::ip::address ip = asio::ip::make_address(address, ec);
  std::string host = ip.is_v6() ? "[" + std::string(address) + "]" : std::string(address);
  std::string where = "listen tcp " + host + ":" + std::to_string(port) + ": ";
  if (ec) return Error{where + "not an IP address"};
  tcp::endpoint ep(ip, port);
  acceptor.open(ep.protocol(), ec);
  if (ec) return Error{where + "socket: " + errno_text(ec)};
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(ep, ec);
  if (ec) return Error{where + "bind: " + errno_text(ec)};
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error{where + "listen: " + errno_text(ec)};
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

// The back-off after temporary accept failures, one for all event loops: a failure while a
// pause is running waits for that pause instead of starting its own, so the delays grow (and
// are logged) once, as for a single accepting loop.
class BackOff {
 public:
  using Clock = std::chrono::steady_clock;

  // After a failure: the time to wait until, and the delay to log (zero: already logged).
  std::pair<Clock::time_point, milliseconds> failed() {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    if (now < until_) return {until_, milliseconds{0}};
    delay_ = delay_.count() == 0 ? kFirstAcceptDelay : std::min(delay_ * 2, kMaxAcceptDelay);
    until_ = now + delay_;
    backing_off_.store(true, std::memory_order_relaxed);
    return {until_, delay_};
  }
  void succeeded() {
    if (!backing_off_.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(mutex_);
    delay_ = milliseconds{0};
    backing_off_.store(false, std::memory_order_relaxed);
  }

 private:
  std::mutex mutex_;
  milliseconds delay_{0};
  Clock::time_point until_{};
  std::atomic<bool> backing_off_{false};
};

// One event loop's accepting: the connections it accepts are served on the same loop. accept4
// makes them non-blocking at once. After each connection the loop waits for the listening
// socket again, which reports at once when more connections are waiting.
asio::awaitable<Result<void>> accept_loop(tcp::acceptor& acceptor, const Handler& handler,
                                          DateCache& dates, log::Log& log, BackOff& back_off,
                                          const std::atomic<bool>& stopping) {
  const auto ex = acceptor.get_executor();
  const tcp protocol = acceptor.local_endpoint().protocol();
  asio::steady_timer timer(ex);
  while (!stopping.load()) {
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      back_off.succeeded();
      tcp::socket socket(ex);
      boost::system::error_code ec;
      adopt_socket(socket, protocol, fd, ec);
      if (!ec) {
        asio::co_spawn(ex, serve_connection(std::move(socket), handler, log, dates),
                       [&log](const std::exception_ptr& e) {
                         if (e) log_failure(log, "connection failed", e);
                       });
      }
    }
    boost::system::error_code ec;
    if (fd < 0) ec.assign(errno, boost::system::system_category());
    if (fd >= 0 || ec.value() == EAGAIN || ec.value() == EWOULDBLOCK || ec.value() == EINTR) {
      std::tie(ec) = co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                                  asio::as_tuple(asio::use_awaitable));
      if (!ec || stopping.load()) continue;
    }
    if (stopping.load()) break;
    if (temporary(ec)) {
      auto [until, delay] = back_off.failed();
      if (delay.count() != 0) {
        log.line("http: Accept error: accept tcp " + acceptor_name(acceptor) +
                 ": accept4: " + errno_text(ec) + "; retrying in " + format_delay(delay));
      }
      timer.expires_at(until);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    co_return Error{"accept tcp " + acceptor_name(acceptor) + ": accept4: " + errno_text(ec)};
  }
  co_return Result<void>();
}

// One event loop per thread: a connection stays on the thread that accepted it, so
// everything of one request runs on one thread without locks.
std::vector<std::unique_ptr<asio::io_context>> make_loops(unsigned threads) {
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  contexts.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
    // Each loop's descriptors (epoll, timers) are made now: made lazily on the first
    // connection, they could fail when the process is out of descriptors.
    asio::steady_timer warm(*contexts.back());
    keep_deadline_timers(*contexts.back());  // the loops run until serving ends
  }
  return contexts;
}

// Gives every loop after the first an acceptor on a duplicate of the first one's descriptor.
void share_listener(tcp::acceptor& first,
                    const std::vector<std::unique_ptr<asio::io_context>>& contexts,
                    std::vector<std::unique_ptr<tcp::acceptor>>& acceptors) {
  boost::system::error_code nb_ec;
  first.non_blocking(true, nb_ec);  // shared by the duplicates below
  for (std::size_t i = 1; i < contexts.size(); ++i) {
    int fd = ::fcntl(first.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) break;  // fewer loops accept; all of them still serve what they accept
    boost::system::error_code ec;
    auto a = std::make_unique<tcp::acceptor>(*contexts[i]);
    a->assign(first.local_endpoint().protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      break;
    }
    acceptors.push_back(std::move(a));
  }
}

}  // namespace

Result<void> serve(std::int64_t port, const Handler& handler, log::Log& log,
                   const ServeOptions& options) {
  if (port < 0 || port > 65535) {
    return Error{"listen tcp: address " + std::to_string(port) + ": invalid port"};
  }
  unsigned threads = options.threads != 0 ? options.threads : usable_cpus();
  auto contexts = make_loops(threads);
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  guards.reserve(contexts.size());
  for (auto& c : contexts) guards.push_back(asio::make_work_guard(*c));

  // One listening socket, accepted on by every loop through a descriptor of its own: no
  // connection is handed between threads, and the port stays bound by this process alone
  // (another process binding it fails with "address already in use").
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  acceptors.reserve(threads);
  acceptors.push_back(std::make_unique<tcp::acceptor>(*contexts[0]));
  tcp::acceptor& first = *acceptors[0];
  auto bound = options.address.empty()
                   ? bind_all(first, static_cast<std::uint16_t>(port))
                   : bind_one(first, options.address, static_cast<std::uint16_t>(port));
  if (!bound) return bound;
  tune(first);
  share_listener(first, contexts, acceptors);
  if (options.on_listening) options.on_listening(first.local_endpoint().port());

  std::vector<DateCache> dates(acceptors.size());
  std::atomic<bool> stopping{false};
  BackOff back_off;
  std::mutex result_mutex;
  std::optional<Result<void>> result;
  auto stop_all = [&contexts] {
    for (auto& c : contexts) c->stop();
  };
  for (std::size_t i = 0; i < acceptors.size(); ++i) {
    auto& a = acceptors[i];
    asio::co_spawn(a->get_executor(), accept_loop(*a, handler, dates[i], log, back_off, stopping),
                   [&](const std::exception_ptr& e, Result<void> r) {
                     if (e) log_failure(log, "accepting connections failed", e);
                     {
                       std::lock_guard lock(result_mutex);
                       if (!result) {
                         result = e ? Result<void>(Error{"http: accepting connections failed"})
                                    : std::move(r);
                       }
                     }
                     stop_all();
                   });
  }
  std::stop_callback on_stop(options.stop, [&] {
    stopping.store(true);
    for (auto& a : acceptors) {
      asio::post(a->get_executor(), [&a] {
        boost::system::error_code ignored;
        a->close(ignored);
      });
    }
  });

  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) {
    workers.emplace_back([&contexts, &log, i] {
      while (!contexts[i]->stopped()) {
        try {
          contexts[i]->run();
        } catch (...) {
          // Connection coroutines catch their own failures; keep the loop alive regardless.
          log_failure(log, "event loop", std::current_exception());
        }
      }
    });
  }
  while (!contexts[0]->stopped()) {
    try {
      contexts[0]->run();
    } catch (...) {
      log_failure(log, "event loop", std::current_exception());
    }
  }
  for (auto& w : workers) w.join();
  std::lock_guard lock(result_mutex);
  if (!result) return Error{"http: accepting connections failed"};
  return std::move(*result);
}

}  // namespace jr::http
