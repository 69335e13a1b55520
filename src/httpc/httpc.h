// The shared outbound HTTP client: one instance for the whole process, configured once,
// immutable afterwards and safe for concurrent use.
//
//   jr::httpc::Httpc client;
//   const jr::httpc::Target target(u);   // once
//   auto answer = co_await client.send({.method = "POST", .target = &target, .body = "..."});
//
// Every exchange opens its own connection (none is pooled or reused over HTTP/1.1) and closes
// it after the answer. Proxy settings from the environment are ignored; there is no cookie
// store; a failed request is never retried.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/cancel.h"
#include "http/header.h"
#include "httpc/answer.h"
#include "url/url.h"

namespace jr::httpc {

// The overall limit of one forwarding: lookup, connect, TLS, every redirect hop, the request,
// the answer head and the answer body.
inline constexpr std::chrono::seconds kForwardTimeout{60};
// The most requests per forwarding: the first and up to nine followed redirects.
inline constexpr int kMaxRequests = 10;

// A target URL with what every exchange with it needs worked out once: the form shown in
// error texts, the host name and port to dial, the Host header and the request target. A URL
// that no exchange can be made with keeps the reason, which every exchange then reports.
struct Target {
  explicit Target(url::Url u);

  url::Url url;
  std::string shown;           // the URL as error texts show it (password redacted)
  Result<void> usable;         // why no exchange can be made with it, if so
  std::string host;            // ASCII host name or address: no port, brackets or IPv6 zone
  std::string port;            // the URL's port, or the scheme's default
  std::string dial_host;       // what is dialled: the host, with an IPv6 zone kept
  std::string host_header;     // the Host header's value
  std::string request_target;  // "/path?query"
  std::string pool_key;        // "host:port", naming shared HTTP/2 connections
};

// An error text as the client frames them: "<Op> \"<url>\": <cause>", the op word being the
// method with every character after the first lower-cased ("Post", "M-search").
std::string frame_error(std::string_view method, std::string_view url_text, std::string_view cause);

class HostsCache;  // addresses the hosts file answers (internal/conn.h)

class Httpc {
 public:
  struct Request {
    std::string method;
    const Target* target;           // outlives the exchange
    const http::HeaderMap* header;  // sent as given, but the fields the client writes itself;
                                    // outlives the exchange
    std::string body;
    http::CancelSignal cancel;
  };

  // Loads the operating system's trust store for https targets. limit is the overall limit of
  // one forwarding: the service always uses kForwardTimeout; tests shorten it.
  explicit Httpc(std::chrono::milliseconds limit = kForwardTimeout);
  ~Httpc();
  Httpc(const Httpc&) = delete;
  Httpc& operator=(const Httpc&) = delete;

  // Sends the request and follows redirects; returns the last answer (any status) or an error
  // "<Op> \"<url>\": <cause>". Runs on the calling coroutine's executor; when req.cancel is
  // raised the exchange is abandoned wherever it stands, with the cause "context canceled".
  boost::asio::awaitable<Result<Answer>> send(Request req) const;

  struct Tls;  // the TLS client configuration (internal/tls.h)

 private:
  std::unique_ptr<Tls> tls_;
  std::unique_ptr<HostsCache> hosts_;
  std::chrono::milliseconds limit_;
};

}  // namespace jr::httpc
