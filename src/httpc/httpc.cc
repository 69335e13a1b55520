#include "httpc/httpc.h"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "httpc/internal/conn.h"
#include "httpc/internal/h1.h"
#include "httpc/internal/h2.h"
#include "httpc/internal/h2_request.h"
#include "httpc/internal/redirect.h"
#include "httpc/internal/request.h"
#include "httpc/internal/tls.h"
#include "httpc/internal/watch.h"
#include "text/text.h"

namespace jr::httpc {
namespace asio = boost::asio;

Httpc::Httpc(std::chrono::milliseconds limit)
    : tls_(std::make_unique<Tls>()), hosts_(std::make_unique<HostsCache>()), limit_(limit) {}
Httpc::~Httpc() = default;

namespace {

// How often one HTTP/2 request goes out when the target refuses it unprocessed.
constexpr int kMaxH2Attempts = 3;

// The cause of a failed send, given the watch: the caller's cancellation and the time limit
// take the place of the network's own text, and a send that fails after the deadline says so.
std::string send_cause(const Watch& watch, std::string cause) {
  if (watch.reason() == Watch::Reason::kCanceled) return "context canceled";
  if (watch.reason() == Watch::Reason::kDeadline) cause = "context deadline exceeded";
  if (watch.expired()) cause += " (Client.Timeout exceeded while awaiting headers)";
  return cause;
}

// One request of the exchange with an http target: connect, send, read the answer head. The
// round trips are coroutines of their own, each with only what its kind of target needs, so
// that their frames stay small enough for Asio to recycle (1,020 bytes).
asio::awaitable<Result<Answer>> plain_round_trip(HostsCache& hosts, std::string_view method,
                                                 const Target& t, const http::HeaderMap& header,
                                                 std::string_view body,
                                                 std::shared_ptr<Watch> watch) {
  auto socket = co_await dial(t.dial_host, t.port, hosts, *watch);
  if (!socket) co_return std::move(socket).error();
  co_return co_await exchange_h1(plain_conn(std::move(*socket)), method, t, header, body,
                                 std::move(watch));
}

// The same with an https target. An HTTP/2 connection to the same target already in use
// carries this exchange too. An HTTP/2 request that the target refused unprocessed (a closing
// connection, a GOAWAY, a refused stream) goes out again on another connection, a few times at
// most.
asio::awaitable<Result<Answer>> tls_round_trip(const Httpc::Tls& tls, HostsCache& hosts,
                                               std::string_view method, const Target& t,
                                               const http::HeaderMap& header, std::string_view body,
                                               std::shared_ptr<Watch> watch) {
  const url::Url& u = t.url;
  for (int attempt = 1;; ++attempt) {
    bool unsent = false;
    Result<Answer> answer = Error{};
    if (auto shared = tls.h2->acquire(t.pool_key)) {
      if (auto ok = h2_check_header(header); !ok) {
        release_h2(std::move(shared));
        co_return std::move(ok).error();
      }
      answer = co_await exchange_h2(std::move(shared), method, u, header, body, watch, &unsent);
    } else {
      auto socket = co_await dial(t.dial_host, t.port, hosts, *watch);
      if (!socket) co_return std::move(socket).error();
      auto conn = co_await tls_connect(tls, std::move(*socket), t.host, *watch);
      if (!conn) co_return std::move(conn).error();
      if ((*conn)->protocol() != "h2") {
        co_return co_await exchange_h1(std::move(*conn), method, t, header, body, std::move(watch));
      }
      if (auto ok = h2_check_header(header); !ok) co_return std::move(ok).error();
      auto ex = co_await asio::this_coro::executor;
      auto started = tls.h2->start(t.pool_key, std::move(*conn), ex);
      if (!started) co_return std::move(started).error();
      answer = co_await exchange_h2(std::move(*started), method, u, header, body, watch, &unsent);
    }
    if (answer || !unsent || attempt == kMaxH2Attempts || watch->reason() != Watch::Reason::kNone) {
      co_return answer;
    }
  }
}

// The error of a failed send, framed: ordinary functions make the texts, so that their
// temporaries take no room in the coroutine's frame.
Error send_error(const Httpc::Request& req, const Target& t, const Watch& watch,
                 std::string cause) {
  return Error{frame_error(req.method, t.shown, send_cause(watch, std::move(cause)))};
}

// Where a followed redirect goes: its own target, header map and method.
struct Hop {
  std::unique_ptr<Target> target;
  http::HeaderMap header;
  std::string method;
};

// After an answer that is to be followed (the n-th request of the forwarding, to prev with
// method), makes the next hop in hop; or the error that ends the forwarding. An ordinary
// function, so that the URLs it works with take no room in the coroutine's frame.
Result<void> follow(const Httpc::Request& req, const Target& prev, std::string_view method, int n,
                    Answer& answer, Hop& hop) {
  const std::string location(answer.header.get("Location"));
  answer.body.reset();  // closes the redirect's connection
  auto ref = url::parse(location);
  if (!ref) {
    return Error{frame_error(
        req.method, prev.shown,
        "failed to parse Location header " + text::quote(location) + ": " + ref.error().text)};
  }
  if (n == kMaxRequests)
    return Error{frame_error(req.method, location, "stopped after 10 redirects")};
  url::Url next = prev.url.resolve(*ref);
  hop.header = redirect_header(*req.header, prev.url, next);
  hop.method = redirect_method(method);
  hop.target = std::make_unique<Target>(std::move(next));
  return {};
}

}  // namespace

Target::Target(url::Url u) : url(std::move(u)), shown(url.redacted()) {
  if (url.scheme != "http" && url.scheme != "https") {
    usable = Error{"unsupported protocol scheme " + text::quote(url.scheme)};
    return;
  }
  if (url.host.empty()) {
    usable = Error{"http: no Host in request URL"};
    return;
  }
  auto ascii = ascii_hostname(url);
  if (!ascii) {
    usable = std::move(ascii).error();
    return;
  }
  if (ascii->empty()) {
    usable = Error{"http: no Host in request URL"};
    return;
  }
  host = std::move(*ascii);
  port = url.port();
  if (port.empty()) port = url.scheme == "https" ? "443" : "80";
  // An IPv6 zone is dropped from the Host header but still picks the interface to dial.
  dial_host = host.find(':') != std::string::npos ? url.hostname() : host;
  host_header = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (std::string p = url.port(); !p.empty()) host_header += ":" + p;
  request_target = url.request_target();
  pool_key = host + ":" + port;
}

asio::awaitable<Result<Answer>> Httpc::send(Request req) const {
  auto watch = std::make_shared<Watch>(co_await asio::this_coro::executor, req.cancel, limit_);
  // The first hop goes to the prepared target with the caller's headers; a redirect makes a
  // target and a header map of its own (made only then: a hop takes room).
  std::unique_ptr<Hop> hop;
  const Target* target = req.target;
  const http::HeaderMap* header = req.header;
  std::string_view method = req.method;
  std::string_view body = req.body;

  for (int n = 1;; ++n) {
    if (watch->reason() != Watch::Reason::kNone) co_return send_error(req, *target, *watch, "");
    if (!target->usable) {
      co_return send_error(req, *target, *watch, target->usable.error().text);
    }
    // One awaitable for either kind of target, awaited in one place: one result in the frame.
    auto trip = target->url.scheme == "http"
                    ? plain_round_trip(*hosts_, method, *target, *header, body, watch)
                    : tls_round_trip(*tls_, *hosts_, method, *target, *header, body, watch);
    Result<Answer> answer = co_await std::move(trip);
    if (!answer) co_return send_error(req, *target, *watch, std::move(answer).error().text);
    if (!follows(answer->status, answer->header)) co_return std::move(answer);
    if (!hop) hop = std::make_unique<Hop>();
    if (auto next = follow(req, *target, method, n, *answer, *hop); !next) {
      co_return std::move(next).error();
    }
    target = hop->target.get();
    header = &hop->header;
    method = hop->method;
    body = {};
  }
}

}  // namespace jr::httpc
