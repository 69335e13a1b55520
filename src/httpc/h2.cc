/*
 * Runs one request and its answer as a stream on an HTTP/2 connection that other threads may be
 * using. Work on the connection is sent to its own executor: on_home runs a step there and waits,
 * while releases and aborts are posted. exchange_h2 submits the request, waits for the head and
 * hands its Lease to an H2Body, which fetches the body piece by piece. Dropping the Lease, on
 * success or failure, gives the stream back.
 */
#include "httpc/internal/h2.h"
#include "text/ascii.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "httpc/internal/gzip.h"
#include "httpc/internal/h1.h"
#include "httpc/internal/h2_conn.h"
#include "httpc/internal/h2_request.h"
#include "httpc/internal/request.h"
#include "httpc/internal/response_parser.h"

namespace jr::httpc {
namespace asio = boost::asio;
namespace {

// One exchange's hold on its connection and stream: released on the connection's executor
// when dropped, from whichever thread.
class Lease {
 public:
  Lease(std::shared_ptr<H2Conn> c) : conn(std::move(c)) {}
  ~Lease() {
    if (!conn) return;
    // The task copies both pointers, so they outlive the Lease. The stream is null when nothing
    // was submitted.
    asio::post(conn->home, [c = conn, s = stream] { c->release(s); });
  }
  // A copy would release the same stream twice.
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  std::shared_ptr<H2Conn> conn;
  std::shared_ptr<H2Stream> stream;
};

// co_spawn needs a result type that it can default-construct for the case of an exception;
// optional provides that whatever Result<T> allows.
template <class T>
asio::awaitable<std::optional<Result<T>>> wrapped(asio::awaitable<Result<T>> step) {
  co_return co_await std::move(step);
}

// Runs step (not started yet) on the connection's executor and waits for its result.
template <class T>
asio::awaitable<Result<T>> on_home(const std::shared_ptr<H2Conn>& conn,
                                   asio::awaitable<Result<T>> step) {
  auto r = co_await asio::co_spawn(conn->home, wrapped<T>(std::move(step)), asio::use_awaitable);
  co_return std::move(*r);
}

// A coroutine does not run until it is awaited, so submit is called on the connection's executor
// and not where this is created. The arguments are taken by value to live in its frame.
asio::awaitable<Result<std::shared_ptr<H2Stream>>> submit_on_home(std::shared_ptr<H2Conn> c,
                                                                  H2Head head, std::string body,
                                                                  bool has_body) {
  co_return c->submit(head, std::move(body), has_body);
}

// Aborts the stream on the connection's executor when the watch fires.
std::function<void()> aborter(const Lease& lease) {
  // The stream is copied when this is called, so lease.stream has to be set before.
  return [c = lease.conn, s = lease.stream] { asio::post(c->home, [c, s] { c->abort(s); }); };
}

class H2Body final : public AnswerBody {
 public:
  H2Body(std::unique_ptr<Lease> lease, std::shared_ptr<Watch> watch)
      : lease_(std::move(lease)), watch_(std::move(watch)) {
    // The time limit and the caller's leaving end the stream whether or not its body is being
    // read.
    watch_->on_fire(aborter(*lease_));
  }
  ~H2Body() override { watch_->on_fire({}); }

  asio::awaitable<Result<std::string_view>> read() override {
    if (error_) co_return *error_;
    if (done_) co_return std::string_view();
    if (watch_->reason() != Watch::Reason::kNone) co_return fail("aborted");
    // Local copies keep the connection and the stream alive while the step runs.
    auto c = lease_->conn;
    auto s = lease_->stream;
    Result<std::string> piece = co_await on_home<std::string>(c, c->next_data(s));
    if (!piece) co_return fail(std::move(piece).error().text);
    if (piece->empty()) {
      done_ = true;
      // The handler goes before the lease, so that a watch firing later does not abort a stream
      // that has ended. done_ keeps further reads from touching the empty lease_.
      watch_->on_fire({});
      lease_.reset();
      co_return std::string_view();
    }
    // The returned view points into piece_ and lasts until the next read replaces it.
    piece_ = std::move(*piece);
    co_return std::string_view(piece_);
  }

 private:
  Error fail(std::string cause) {
    watch_->on_fire({});
    lease_.reset();
    // When the watch has fired, body_error puts its reason in place of cause: "aborted" after a
    // deadline becomes the deadline text.
    error_ = Error{body_error(*watch_, std::move(cause))};
    return *error_;
  }

  std::unique_ptr<Lease> lease_;
  std::shared_ptr<Watch> watch_;
  std::string piece_;
  bool done_ = false;
  std::optional<Error> error_;
};

}  // namespace

// Gives back a connection on which no stream was opened: the Lease dies at the closing brace and
// posts the release.
void release_h2(std::shared_ptr<H2Conn> conn) { Lease lease(std::move(conn)); }

asio::awaitable<Result<Answer>> exchange_h2(std::shared_ptr<H2Conn> conn, std::string_view method,
                                            const url::Url& u, const http::HeaderMap& header,
                                            std::string_view body, std::shared_ptr<Watch> watch,
                                            bool* unsent) {
  // Made first, so that every early return below releases the connection.
  auto lease = std::make_unique<Lease>(std::move(conn));
  auto head = h2_head(method, u, header);
  if (!head) co_return std::move(head).error();
  const bool has_body = sends_body(method, body);
  auto c = lease->conn;
  auto submitted = co_await on_home<std::shared_ptr<H2Stream>>(
      c, submit_on_home(c, *head, std::string(body), has_body));
  if (!submitted) {
    // Set when submit fails, and below when the stream was refused; other failures leave the flag
    // as it was.
    if (unsent != nullptr) *unsent = true;
    co_return std::move(submitted).error();
  }
  lease->stream = *submitted;
  {
    OnFire on_fire(*watch, aborter(*lease));
    // Covers a watch that fired before the handler was in place.
    if (watch->reason() != Watch::Reason::kNone) co_return Error{"aborted"};
    auto s = lease->stream;
    auto got = co_await on_home<void>(c, c->wait_head(s));
    // The flag was set on the connection's executor before the wait ended.
    if (!got) {
      if (unsent != nullptr && s->refused) *unsent = true;
      co_return std::move(got).error();
    }
  }
  // The head is complete and the connection no longer touches it: it moves to the answer.
  H2Stream& s = *lease->stream;
  // Worked out before the header is moved away. Only gzip that build-up of the head asked for
  // itself is undone; the length goes too, since it counts compressed bytes.
  const bool gunzip =
      head->asked_gzip && text::equal_fold(s.header.get("Content-Encoding"), "gzip");
  Answer answer;
  answer.status = s.status;
  answer.header = std::move(s.header);
  if (gunzip) {
    answer.header.erase("Content-Encoding");
    answer.header.erase("Content-Length");
  }
  answer.body = std::make_unique<H2Body>(std::move(lease), std::move(watch));
  if (gunzip) answer.body = gunzip_body(std::move(answer.body));
  co_return std::move(answer);
}

}  // namespace jr::httpc
