#include "httpc/internal/conn.h"

#include <netdb.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <vector>

namespace jr::relay {
namespace asio = boost::asio;
using asio::ip::tcp;
namespace {

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

std::string endpoint_text(const tcp::endpoint& ep) {
  std::string addr = ep.address().to_string();
  if (ep.address().is_v6()) addr = "[" + addr + "]";
  return addr + ":" + std::to_string(ep.port());
}

// The outcome of a name lookup, shared with the lookup's handler, which may complete after
// the exchange gave up waiting.
struct Lookup {
  explicit Lookup(const asio::any_io_executor& ex) : resolver(ex), wake(ex) {}
  tcp::resolver resolver;
  asio::steady_timer wake;
  bool done = false;
  boost::system::error_code ec;
  tcp::resolver::results_type results;
};

class PlainConn final : public Conn {
 public:
  explicit PlainConn(tcp::socket s) : socket_(std::move(s)), endpoints_(endpoints_text(socket_)) {}
  ~PlainConn() override { close(); }

  asio::awaitable<Result<std::size_t>> read_some(std::span<char> into) override {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(into.data(), into.size()), kUse);
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return Error{"read tcp " + endpoints_ + ": read: " + errno_text(ec)};
    co_return n;
  }

  asio::awaitable<Result<void>> write(std::span<const asio::const_buffer> pieces) override {
    std::vector<asio::const_buffer> buffers(pieces.begin(), pieces.end());
    auto [ec, n] = co_await asio::async_write(socket_, buffers, kUse);
    if (ec) co_return Error{"write tcp " + endpoints_ + ": write: " + errno_text(ec)};
    co_return Result<void>{};
  }

  void close() override {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  tcp::socket socket_;
  std::string endpoints_;
};

}  // namespace

std::string errno_text(const boost::system::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string endpoints_text(const tcp::socket& socket) {
  boost::system::error_code e1, e2;
  auto local = socket.local_endpoint(e1);
  auto remote = socket.remote_endpoint(e2);
  return (e1 ? std::string("?") : endpoint_text(local)) + "->" +
         (e2 ? std::string("?") : endpoint_text(remote));
}

asio::awaitable<Result<tcp::socket>> dial(const std::string& host, const std::string& port,
                                          Watch& watch) {
  auto ex = co_await asio::this_coro::executor;
  unsigned long port_number = 0;
  bool port_ok = !port.empty() && port.size() <= 5;
  for (char c : port) {
    if (c < '0' || c > '9') port_ok = false;
  }
  if (port_ok) port_number = std::stoul(port);
  if (!port_ok || port_number > 65535) {
    co_return Error{"dial tcp: address " + port + ": invalid port"};
  }

  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code addr_ec;
  auto address = asio::ip::make_address(host, addr_ec);
  if (!addr_ec) {
    endpoints.emplace_back(address, static_cast<unsigned short>(port_number));
  } else {
    // getaddrinfo runs on the resolver's own thread; the exchange waits on a timer that the
    // lookup's handler, or the watch, wakes, so that an abandoned lookup does not hold it.
    auto lookup = std::make_shared<Lookup>(ex);
    lookup->wake.expires_at(asio::steady_timer::time_point::max());
    lookup->resolver.async_resolve(
        host, port, tcp::resolver::numeric_service,
        [lookup](const boost::system::error_code& ec, tcp::resolver::results_type results) {
          lookup->done = true;
          lookup->ec = ec;
          lookup->results = std::move(results);
          lookup->wake.cancel();
        });
    {
      OnFire on_fire(watch, [lookup] {
        lookup->resolver.cancel();
        lookup->wake.cancel();
      });
      if (watch.reason() == Watch::Reason::kNone && !lookup->done) {
        co_await lookup->wake.async_wait(kUse);
      }
    }
    if (!lookup->done) co_return Error{"dial tcp: lookup " + host + ": operation was canceled"};
    if (lookup->ec) {
      const auto& ec = lookup->ec;
      bool no_host = ec == asio::error::host_not_found || ec == asio::error::no_data;
#ifdef EAI_NODATA
      no_host = no_host ||
                (ec.category() == asio::error::get_netdb_category() && ec.value() == EAI_NODATA);
#endif
      co_return Error{"dial tcp: lookup " + host + ": " +
                      (no_host ? std::string("no such host") : errno_text(ec))};
    }
    for (const auto& entry : lookup->results) endpoints.push_back(entry.endpoint());
    if (endpoints.empty()) co_return Error{"dial tcp: lookup " + host + ": no such host"};
  }

  // Addresses are tried in order; the first failure is the one reported.
  std::string first_error;
  for (const auto& ep : endpoints) {
    if (watch.reason() != Watch::Reason::kNone) break;
    tcp::socket socket(ex);
    boost::system::error_code ec;
    {
      OnFire on_fire(watch, [&socket] {
        boost::system::error_code ignored;
        socket.close(ignored);
      });
      std::tie(ec) = co_await socket.async_connect(ep, kUse);
    }
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      co_return std::move(socket);
    }
    if (first_error.empty()) {
      first_error = "dial tcp " + endpoint_text(ep) + ": connect: " + errno_text(ec);
    }
  }
  if (first_error.empty()) first_error = "dial tcp " + host + ": operation was canceled";
  co_return Error{first_error};
}

std::unique_ptr<Conn> plain_conn(tcp::socket socket) {
  return std::make_unique<PlainConn>(std::move(socket));
}

}  // namespace jr::relay
