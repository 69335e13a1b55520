/*
 * Opens TCP connections for the outbound client and reads and writes on them. dial turns a host
 * and port into a list of endpoints, taken from a literal address, the HostsCache or a resolver
 * lookup, and tries them in order through connect_to; plain_conn then wraps the connected socket
 * as a Conn. The Watch can end a dial at each wait: its handler cancels the lookup or closes the
 * socket, and the waiting coroutine resumes with an error. HostsCache is shared state behind a
 * mutex, and it holds only names that the hosts file lists.
 */
#include "httpc/internal/conn.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <sstream>
#include <vector>

#include "http/socket.h"
#include "text/ascii.h"

namespace jr::httpc {
namespace asio = boost::asio;
using asio::ip::tcp;
namespace {

// Completions come back as a tuple with the error code first, so a failed operation does not
// throw.
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

// An IPv6 address has colons of its own, so brackets set it apart from the port.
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
  // Tells a finished lookup from a wait that the watch cut short, since both end by cancelling
  // wake.
  bool done = false;
  boost::system::error_code ec;
  tcp::resolver::results_type results;
};

class PlainConn final : public Conn {
 public:
  explicit PlainConn(Dialed d) : socket_(std::move(d.socket)), remote_(d.remote) {}
  ~PlainConn() override { close(); }

  // The end of the stream is reported as 0 bytes, not as an error. into must not be empty, because
  // such a read gives 0 too and would pass for the end.
  asio::awaitable<Result<std::size_t>> read_some(std::span<char> into) override {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(into.data(), into.size()), kUse);
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec)
      co_return Error{"read tcp " + endpoints_text(socket_, remote_) +
                      ": read: " + http::errno_text(ec)};
    co_return n;
  }

  // A request usually fits the socket's send buffer: it goes out in one call at once, without
  // a turn through the event loop; what the socket does not take then follows as it drains.
  asio::awaitable<Result<void>> write(std::span<const asio::const_buffer> pieces) override {
    std::array<asio::const_buffer, kMaxPieces> rest;
    std::size_t count = 0;
    boost::system::error_code ec;
    // More than kMaxPieces pieces would not fit iov or rest, so they go straight to async_write.
    // The pieces are views: the caller keeps their bytes alive until write has finished.
    if (pieces.size() <= kMaxPieces) {
      std::size_t sent = write_now(pieces, ec);
      if (ec) co_return write_error(ec);
      for (const auto& piece : pieces) {
        // Skips what went out and keeps the rest. With pieces of 100, 5 and 50 bytes and 103 sent,
        // the first is dropped, the second is kept from its byte 3 on, and the third is kept
        // whole.
        if (sent >= piece.size()) {
          sent -= piece.size();
          continue;
        }
        rest[count++] = piece + sent;
        sent = 0;
      }
      if (count == 0) co_return Result<void>{};
      pieces = std::span(rest.data(), count);
    }
    std::tie(ec, std::ignore) = co_await asio::async_write(socket_, pieces, kUse);
    if (ec) co_return write_error(ec);
    co_return Result<void>{};
  }

  // Closing alone ends the connection: the answer has been read, or is abandoned.
  void close() override {
    // The watch's handler and the destructor may both get here, so closing a second time has to be
    // harmless.
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  static constexpr std::size_t kMaxPieces = 8;

  // One gathered send of what the socket takes now; the bytes sent (none when it is full).
  std::size_t write_now(std::span<const asio::const_buffer> pieces, boost::system::error_code& ec) {
    std::array<iovec, kMaxPieces> iov{};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      iov[i] = {const_cast<void*>(pieces[i].data()), pieces[i].size()};
    }
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = pieces.size();
    ssize_t n = 0;
    do {
      // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a signal that
      // would end the process. The socket was created non-blocking, so the call does not wait.
      n = ::sendmsg(socket_.native_handle(), &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<std::size_t>(n);
    // A full send buffer is not a failure: ec stays clear and 0 is returned, which leaves every
    // piece to async_write.
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec.assign(errno, boost::system::system_category());
    }
    return 0;
  }

  Error write_error(const boost::system::error_code& ec) const {
    return Error{"write tcp " + endpoints_text(socket_, remote_) +
                 ": write: " + http::errno_text(ec)};
  }

  tcp::socket socket_;
  tcp::endpoint remote_;
};

// Connects a fresh non-blocking socket to ep: the connect, a wait for it to complete, and
// its outcome; closing the socket (the watch) ends the wait.
asio::awaitable<boost::system::error_code> connect_to(tcp::socket& socket,
                                                      const tcp::endpoint& ep) {
  boost::system::error_code ec;
  int fd =
      ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) co_return boost::system::error_code(errno, boost::system::system_category());
  // adopt_socket closes fd itself when it fails, so closing it here again could hit a descriptor
  // that another thread has just opened.
  http::adopt_socket(socket, ep.protocol(), fd, ec);
  if (ec) co_return ec;
  if (::connect(fd, ep.data(), static_cast<socklen_t>(ep.size())) == 0) co_return ec;
  if (errno != EINPROGRESS)
    co_return boost::system::error_code(errno, boost::system::system_category());
  std::tie(ec) = co_await socket.async_wait(tcp::socket::wait_write, kUse);
  if (ec) co_return ec;
  int err = 0;
  socklen_t len = sizeof err;
  // A socket becomes writable when its connect ends, whether it worked or not; SO_ERROR tells
  // which. A refused connection shows up here, not in the wait's ec.
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) ec.assign(err, boost::system::system_category());
  co_return ec;
}

}  // namespace

// A socket that is already closed has no local endpoint, and "?" stands in for it.
std::string endpoints_text(const tcp::socket& socket, const tcp::endpoint& remote) {
  boost::system::error_code ec;
  auto local = socket.local_endpoint(ec);
  return (ec ? std::string("?") : endpoint_text(local)) + "->" + endpoint_text(remote);
}

namespace {

constexpr const char* kHostsFile = "/etc/hosts";

// Whether the hosts file names host (as a name or an alias on a line that is not a comment).
bool hosts_file_names(const std::string& host) {
  std::ifstream in(kHostsFile);
  std::string line;
  while (std::getline(in, line)) {
    // Without a "#" find gives npos and the whole line stays. "ADDR box box.local # spare" names
    // box and box.local, but not spare.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string word;
    words >> word;  // the address
    while (words >> word) {
      if (text::equal_fold(word, host)) return true;
    }
  }
  return false;
}

}  // namespace

// The caller holds mutex_, as find and store do.
void HostsCache::check_file() {
  auto now = std::chrono::steady_clock::now();
  // At most one stat a second, so entries can outlive a change to the file by about that long.
  if (now - checked_ < std::chrono::seconds(1)) return;
  checked_ = now;
  struct stat st {};
  std::string state = "gone";
  if (::stat(kHostsFile, &st) == 0) {
    // Device and inode are included so that a file renamed into place is noticed even when its
    // size and time are the same.
    state = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
            std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec);
  }
  if (state != file_state_) {
    held_.clear();
    file_state_ = state;
  }
}

std::optional<std::vector<tcp::endpoint>> HostsCache::find(const std::string& host,
                                                           const std::string& port) {
  std::lock_guard lock(mutex_);
  check_file();
  // The newline keeps host and port apart: without it "a1" with "80" and "a" with "180" would
  // share a key.
  auto it = held_.find(host + '\n' + port);
  if (it == held_.end()) return std::nullopt;
  return it->second;
}

void HostsCache::store(const std::string& host, const std::string& port,
                       const std::vector<tcp::endpoint>& endpoints) {
  // The file is read before the mutex is taken, so that this does not hold up other threads. Names
  // it does not list are not kept and get a fresh lookup at each dial.
  if (!hosts_file_names(host)) return;
  std::lock_guard lock(mutex_);
  check_file();
  held_[host + '\n' + port] = endpoints;
}

asio::awaitable<Result<Dialed>> dial(const std::string& host, const std::string& port,
                                     HostsCache& hosts, Watch& watch) {
  auto ex = co_await asio::this_coro::executor;
  unsigned long port_number = 0;
  // Five digits at most keep std::stoul from overflowing; "99999" gets past this check and fails
  // against 65535. Service names such as "http" are refused.
  bool port_ok = !port.empty() && port.size() <= 5;
  for (char c : port) {
    if (c < '0' || c > '9') port_ok = false;
  }
  if (port_ok) port_number = std::stoul(port);
  if (!port_ok || port_number > 65535) {
    co_return Error{"dial tcp: address " + port + ": invalid port"};
  }

  // An address needs no lookup and no list.
  tcp::endpoint literal;
  std::vector<tcp::endpoint> endpoints;
  std::span<const tcp::endpoint> candidates;
  boost::system::error_code addr_ec;
  auto address = asio::ip::make_address(host, addr_ec);
  if (!addr_ec) {
    literal = tcp::endpoint(address, static_cast<unsigned short>(port_number));
    candidates = std::span(&literal, 1);
  } else if (auto held = hosts.find(host, port)) {
    endpoints = std::move(*held);
  } else {
    // getaddrinfo runs on the resolver's own thread; the exchange waits on a timer that the
    // lookup's handler, or the watch, wakes, so that an abandoned lookup does not hold it.
    auto lookup = std::make_shared<Lookup>(ex);
    // The timer never runs out by itself; only a cancel ends the wait.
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
      // A cancel that comes before the wait has begun wakes nobody. If the watch has fired or the
      // lookup is done by now, waiting could last forever.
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
                      (no_host ? std::string("no such host") : http::errno_text(ec))};
    }
    for (const auto& entry : lookup->results) endpoints.push_back(entry.endpoint());
    if (endpoints.empty()) co_return Error{"dial tcp: lookup " + host + ": no such host"};
    hosts.store(host, port, endpoints);
  }
  // Set only once endpoints is filled, because push_back may move its elements and leave an
  // earlier span dangling.
  if (candidates.empty()) candidates = endpoints;

  // Addresses are tried in order; the first failure is the one reported.
  std::string first_error;
  for (const auto& ep : candidates) {
    if (watch.reason() != Watch::Reason::kNone) break;
    tcp::socket socket(ex);
    boost::system::error_code ec;
    {
      // The handler refers to socket, so the inner braces end on_fire before socket is moved into
      // the result or destroyed.
      OnFire on_fire(watch, [&socket] {
        boost::system::error_code ignored;
        socket.close(ignored);
      });
      ec = co_await connect_to(socket, ep);
    }
    if (!ec) co_return Dialed{std::move(socket), ep};
    if (first_error.empty()) {
      first_error = "dial tcp " + endpoint_text(ep) + ": connect: " + http::errno_text(ec);
    }
  }
  // Still empty only when no connect was tried, the watch having fired before the first one.
  if (first_error.empty()) first_error = "dial tcp " + host + ": operation was canceled";
  co_return Error{first_error};
}

std::unique_ptr<Conn> plain_conn(Dialed dialed) {
  return std::make_unique<PlainConn>(std::move(dialed));
}

}  // namespace jr::httpc
