// HTTP/2 for https targets that choose it: one connection carries the exchanges that run at
// the same time to the same target and closes as soon as none is active on it. A connection
// lives on the executor of the exchange that opened it; exchanges from other executors reach
// it by spawning their steps there, so its state is only ever touched on one thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/header.h"
#include "httpc/answer.h"
#include "httpc/internal/conn.h"
#include "httpc/internal/watch.h"
#include "url/url.h"

namespace jr::httpc {

class H2Conn;

// The HTTP/2 connections in use, by target ("host:port"). Thread-safe.
class H2Pool {
 public:
  H2Pool();
  ~H2Pool();
  // A live connection to key that accepts another exchange, now counted on it; or null.
  std::shared_ptr<H2Conn> acquire(const std::string& key);
  // Starts HTTP/2 over conn (which negotiated "h2") on the current executor, registered under
  // key with one exchange counted; an error when the session cannot be set up.
  Result<std::shared_ptr<H2Conn>> start(const std::string& key, std::unique_ptr<Conn> conn,
                                        const boost::asio::any_io_executor& home);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// One exchange over conn, which counts it (acquire or start); the count is released when the
// answer's body is destroyed, or at once on failure. Error texts are the underlying causes.
// *unsent is set when the target did not process the request: the connection could not take
// it (it was closing), or the target refused the stream (REFUSED_STREAM, or above a GOAWAY).
boost::asio::awaitable<Result<Answer>> exchange_h2(std::shared_ptr<H2Conn> conn,
                                                   std::string_view method, const url::Url& u,
                                                   const http::HeaderMap& header,
                                                   std::string_view body,
                                                   std::shared_ptr<Watch> watch,
                                                   bool* unsent = nullptr);

// Gives back an exchange counted on conn without running one.
void release_h2(std::shared_ptr<H2Conn> conn);

}  // namespace jr::httpc
