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

// One request of the exchange: connect, send, read the answer head.
asio::awaitable<Result<Answer>> round_trip(const Httpc::Tls& tls, HostsCache& hosts,
                                           std::string_view method, const Target& t,
                                           const http::HeaderMap& header, std::string_view body,
                                           std::shared_ptr<Watch> watch) {
  if (!t.usable) co_return t.usable.error();
  const url::Url& u = t.url;
  if (u.scheme == "http") {
    auto socket = co_await dial(t.dial_host, t.port, hosts, *watch);
    if (!socket) co_return std::move(socket).error();
    co_return co_await exchange_h1(plain_conn(std::move(*socket)), method, t, header, body,
                                   std::move(watch));
  }
  // https: an HTTP/2 connection to the same target already in use carries this exchange too.
  // An HTTP/2 request that the target refused unprocessed (a closing connection, a GOAWAY, a
  // refused stream) goes out again on another connection, a few times at most.
  const std::string& key = t.pool_key;
  const std::string* host = &t.host;
  const std::string& dial_host = t.dial_host;
  const std::string& port = t.port;
  for (int attempt = 1;; ++attempt) {
    bool unsent = false;
    Result<Answer> answer = Error{};
    if (auto shared = tls.h2->acquire(key)) {
      if (auto ok = h2_check_header(header); !ok) {
        release_h2(std::move(shared));
        co_return std::move(ok).error();
      }
      answer = co_await exchange_h2(std::move(shared), method, u, header, body, watch, &unsent);
    } else {
      auto socket = co_await dial(dial_host, port, hosts, *watch);
      if (!socket) co_return std::move(socket).error();
      auto conn = co_await tls_connect(tls, std::move(*socket), *host, *watch);
      if (!conn) co_return std::move(conn).error();
      if ((*conn)->protocol() != "h2") {
        co_return co_await exchange_h1(std::move(*conn), method, t, header, body, std::move(watch));
      }
      if (auto ok = h2_check_header(header); !ok) co_return std::move(ok).error();
      auto ex = co_await asio::this_coro::executor;
      auto started = tls.h2->start(key, std::move(*conn), ex);
      if (!started) co_return std::move(started).error();
      answer = co_await exchange_h2(std::move(*started), method, u, header, body, watch, &unsent);
    }
    if (answer || !unsent || attempt == kMaxH2Attempts || watch->reason() != Watch::Reason::kNone) {
      co_return answer;
    }
  }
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
  auto ex = co_await asio::this_coro::executor;
  auto watch = std::make_shared<Watch>(ex, req.cancel, limit_);
  const std::string& first_method = req.method;
  std::string method = req.method;
  // The first hop goes to the prepared target with the caller's headers; a redirect makes a
  // target and a header map of its own.
  const Target* target = req.target;
  std::optional<Target> redirected;
  const http::HeaderMap* header = req.header;
  http::HeaderMap redirect_fields;
  std::string_view body = req.body;

  for (int n = 1;; ++n) {
    const url::Url& u = target->url;
    if (watch->reason() != Watch::Reason::kNone) {
      co_return Error{frame_error(first_method, target->shown, send_cause(*watch, ""))};
    }
    auto answer = co_await round_trip(*tls_, *hosts_, method, *target, *header, body, watch);
    if (!answer) {
      co_return Error{
          frame_error(first_method, target->shown, send_cause(*watch, answer.error().text))};
    }
    if (!follows(answer->status, answer->header)) co_return std::move(answer);

    const std::string location(answer->header.get("Location"));
    answer->body.reset();  // closes the redirect's connection
    auto ref = url::parse(location);
    if (!ref) {
      co_return Error{frame_error(
          first_method, target->shown,
          "failed to parse Location header " + text::quote(location) + ": " + ref.error().text)};
    }
    if (n == kMaxRequests) {
      co_return Error{frame_error(first_method, location, "stopped after 10 redirects")};
    }
    url::Url next = u.resolve(*ref);
    redirect_fields = redirect_header(*req.header, u, next);
    header = &redirect_fields;
    method = redirect_method(method);
    body = {};
    redirected.emplace(std::move(next));
    target = &*redirected;
  }
}

}  // namespace jr::httpc
