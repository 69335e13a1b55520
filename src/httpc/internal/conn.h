// Outbound connections: dialling a TCP connection (name lookup and connect, abandoned at once
// when the exchange's watch fires) and the byte stream an exchange reads and writes, plain or
// over TLS.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "httpc/internal/watch.h"

namespace jr::httpc {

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

// The addresses of host names that the hosts file answers, kept while that file stays the
// same (it is looked at again at most once a second). A name the file does not hold is looked
// up for every exchange: the system's lookup does not say how long a DNS answer lives. Safe
// for concurrent use.
class HostsCache {
 public:
  // The addresses held for host and port, if any.
  std::optional<std::vector<boost::asio::ip::tcp::endpoint>> find(const std::string& host,
                                                                  const std::string& port);
  // Keeps the lookup's addresses when the hosts file names host.
  void store(const std::string& host, const std::string& port,
             const std::vector<boost::asio::ip::tcp::endpoint>& endpoints);

 private:
  // Drops everything when the file changed; the caller holds the lock.
  void check_file();

  std::mutex mutex_;
  std::map<std::string, std::vector<boost::asio::ip::tcp::endpoint>> held_;  // "host\nport"
  std::string file_state_;  // the file's identity, size and time of change when last looked at
  std::chrono::steady_clock::time_point checked_{};
};

// Looks up host (unless it is an address) and connects to the first address that accepts.
// port is the URL's port text, already defaulted. Errors: "dial tcp: lookup HOST: no such
// host", "dial tcp ADDR: connect: connection refused" and the like.
boost::asio::awaitable<Result<Dialed>> dial(const std::string& host, const std::string& port,
                                            HostsCache& hosts, Watch& watch);

// A plain TCP connection.
std::unique_ptr<Conn> plain_conn(Dialed dialed);

// The endpoint pair of a connection for error texts: "127.0.0.1:5000->127.0.0.1:80". The
// local address is asked of the socket, so this is meant for when an error is reported.
std::string endpoints_text(const boost::asio::ip::tcp::socket& socket,
                           const boost::asio::ip::tcp::endpoint& remote);

}  // namespace jr::httpc
