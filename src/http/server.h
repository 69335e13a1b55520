// The inbound HTTP/1.1 server: listens on one TCP port on all interfaces, reads requests with
// its own parser, hands every request it does not answer itself to one handler, and frames the
// handler's reply (Date, content type detection, Content-Length or chunked, Connection).
//
//   jr::http::Handler h = [](jr::http::Request& req, jr::http::ResponseWriter& w)
//       -> boost::asio::awaitable<void> {
//     w.header().set("Content-Type", "text/plain");
//     w.write_status(200);
//     co_await w.write("hello\n");
//   };
//   auto r = jr::http::serve(8080, h, log);   // returns only with the error that ended serving
//
// Each connection is served by a coroutine of its own; its requests are handled one after
// another, each wholly on the connection's executor (one thread), so per-request objects such
// as the CancelSignal need no locks. Connections run in parallel on a pool of threads.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "http/cancel.h"
#include "http/header.h"

namespace jr::log {
class Log;
}

namespace jr::http {

// Where a request's body bytes come from. The server implements it over the connection; tests
// may implement it over a string.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The next piece of the body, at most max_bytes (> 0) long, already freed of chunked framing.
  // The piece stays valid until the next call. An empty piece means the body has ended. An
  // error means the body cannot be read further (broken framing, lost connection); it ends the
  // body and later calls return the same error.
  virtual boost::asio::awaitable<Result<std::string_view>> read(std::size_t max_bytes) = 0;
};

// One inbound request as the server hands it to the handler.
struct Request {
  explicit Request(BodySource& body) : body_(&body) {}
  // A request whose cancellation is raised through (a copy of) cancel.
  Request(BodySource& body, CancelSignal cancel) : cancel(std::move(cancel)), body_(&body) {}

  std::string method;  // as sent; always a valid token
  std::string target;  // the request target as sent ("/a?x=1", "*", "http://h/p")
  int version_major = 1;
  int version_minor = 1;
  // Every header field sent, canonical names, values in the order received. Host is kept apart
  // (below) and Transfer-Encoding is consumed; for a chunked body Content-Length and Trailer
  // are left out. "Pragma: no-cache" without Cache-Control adds "Cache-Control: no-cache".
  HeaderMap header;
  std::string host;  // the Host header's value, "" when absent
  // Raised when the server sees the caller's connection end. The server watches the connection
  // only once the body has been read to its end (at once when there is no body).
  CancelSignal cancel;

  // Reads the next piece of the body (see BodySource::read). The first read of a body that the
  // caller announced with "Expect: 100-continue" sends the interim "100 Continue" reply.
  boost::asio::awaitable<Result<std::string_view>> read_body(std::size_t max_bytes) {
    return body_->read(max_bytes);
  }

 private:
  BodySource* body_;
};

// The reply to one request. Header changes count until the head is written; the head is
// written when the body bytes held back run out of room or when the handler returns.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The reply's header map; empty at first.
  virtual HeaderMap& header() = 0;
  // Sets the status code (100..999). Only the first call counts; without one the status is 200.
  virtual void write_status(int code) = 0;
  // True once a status or any body byte has been written.
  virtual bool started() const = 0;

  // Body bytes produced by the handler itself (an error text, say). Up to 2,048 bytes are held
  // back, so a body that fits gets a Content-Length. An error: the caller's connection failed
  // and the rest of the reply goes nowhere.
  virtual boost::asio::awaitable<Result<void>> write(std::string_view data) = 0;
  // A piece of a body passed on as it arrives (a relayed answer). Nothing is sent before 512
  // bytes are pending or the handler returns; with chunked framing pieces are batched up to
  // 2,048 bytes, with a declared length each piece goes out at once. Errors as for write().
  virtual boost::asio::awaitable<Result<void>> write_relayed(std::string_view piece) = 0;

  // Ends a relayed body that broke off: what is held goes out (the head too, when it has not,
  // framed as a body that goes on), then the connection ends without the reply's end (no last
  // chunk, fewer bytes than declared, a reset where the body runs until the close), so the
  // caller can tell the reply is cut.
  virtual void cut() = 0;
  // Gives the reply up after a failure. While its head has not been written (and it was not
  // cut), everything set so far (status, header fields, held body bytes) is dropped and the
  // writer starts afresh, so an error reply can take its place: true. Otherwise the reply
  // cannot be completed and ends as cut() ends it: false.
  virtual bool abandon() = 0;
};

using Handler = std::function<boost::asio::awaitable<void>(Request&, ResponseWriter&)>;

struct ServeOptions {
  // Called once the port is bound and listening, with the bound port (useful with port 0).
  std::function<void(std::uint16_t port)> on_listening;
  // An IP address to listen on alone ("127.0.0.1", "::1"); empty for all interfaces.
  std::string address;
  // Threads serving connections; 0 means one per hardware thread.
  unsigned threads = 0;
  // When stop is requested, serve() stops accepting, ends its threads and returns success.
  std::stop_token stop;
};

// Listens on ":" and port (all IPv4 interfaces, and IPv6 where the machine has it), or on
// options.address and port ("listen tcp 127.0.0.1:8080: bind: ..." when that fails), and serves
// until accepting fails for a reason that is not temporary. Returns that error, or the error of
// binding: "listen tcp: address 70000: invalid port", "listen tcp :8080: bind: address already
// in use". Temporary accept failures are logged ("http: Accept error: %v; retrying in %v") and
// retried after 5 ms, doubling up to 1 s. Never returns success unless options.stop is used.
Result<void> serve(std::int64_t port, const Handler& handler, log::Log& log,
                   const ServeOptions& options = {});

}  // namespace jr::http
