// Outbound connections: dialling a TCP connection (name lookup and connect, abandoned at once
// when the exchange's watch fires) and the byte stream an exchange reads and writes, plain or
// over TLS.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "base/result.h"
#include "httpc/internal/watch.h"

namespace jr::relay {

// A byte stream to the target. Errors come back as texts in the network layer's form
// ("read tcp 127.0.0.1:5000->127.0.0.1:80: read: connection reset by peer"); the end of the
// stream is Result value 0.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual boost::asio::awaitable<Result<std::size_t>> read_some(std::span<char> into) = 0;
  virtual boost::asio::awaitable<Result<void>> write(
      std::span<const boost::asio::const_buffer> pieces) = 0;
  // Closes the connection; a pending read or write fails at once.
  virtual void close() = 0;
  // The protocol that TLS negotiation picked ("h2", "http/1.1"), or "" for none.
  virtual std::string_view protocol() const { return {}; }
};

// A connected socket and the address it was connected to.
struct Dialed {
  boost::asio::ip::tcp::socket socket;
  boost::asio::ip::tcp::endpoint remote;
};

// Looks up host (unless it is an address) and connects to the first address that accepts.
// port is the URL's port text, already defaulted. Errors: "dial tcp: lookup HOST: no such
// host", "dial tcp ADDR: connect: connection refused" and the like.
boost::asio::awaitable<Result<Dialed>> dial(const std::string& host, const std::string& port,
                                            Watch& watch);

// A plain TCP connection.
std::unique_ptr<Conn> plain_conn(Dialed dialed);

// The endpoint pair of a connection for error texts: "127.0.0.1:5000->127.0.0.1:80". The
// local address is asked of the socket, so this is meant for when an error is reported.
std::string endpoints_text(const boost::asio::ip::tcp::socket& socket,
                           const boost::asio::ip::tcp::endpoint& remote);
// An error code's text in the network layer's style: lower-case first letter.
std::string errno_text(const boost::system::error_code& ec);

}  // namespace jr::relay
