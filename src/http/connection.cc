#include "http/internal/connection.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "base/exception.h"
#include "http/deadline.h"
#include "http/internal/reply_framer.h"
#include "http/internal/request_reader.h"
#include "http/internal/status.h"
#include "log/log.h"

namespace jr::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Bytes asked of the socket per read; an idle connection keeps a buffer of about this size.
constexpr std::size_t kReadBytes = 16 * 1024;
// The first read of a connection that holds no buffer: a connection that stays idle then
// holds 1 KiB instead of 16; a longer request is read on with kReadBytes.
constexpr std::size_t kFirstReadBytes = 1024;
// An unread body rest of this many bytes or more ends the connection instead of being read
// and thrown away.
constexpr std::uint64_t kMaxDiscardBytes = 256 * 1024;
// After the last reply on a connection, how long and how much the server keeps reading what
// the caller still sends, so that closing does not reset the reply away before it is read.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kMaxLingerBytes = 4 << 20;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Watches the connection for its end while the handler works on a request whose body has been
// read: a read that finds the end raises the request's cancellation signal, a read that finds
// bytes (the next request, pipelined) keeps them for the reader and stops watching. The read
// goes into the reader's room after what has arrived, which leaves the body piece the handler
// may still hold where it is, and is taken into the reader once the handler is done. A reader
// without such room lends none: the read then goes into a buffer of the watcher's own.
class Watcher {
 public:
  static constexpr std::size_t kWatchBytes = 4096;

  Watcher(tcp::socket& s, RequestReader& r, CancelSignal& c)
      : socket_(s), reader_(r), cancel_(c), done_(s.get_executor()) {}

  void start() {
    if (started_) return;
    started_ = pending_ = true;
    done_.expires_at(asio::steady_timer::time_point::max());
    std::span<char> room = reader_.spare();
    if (room.empty()) {
      buf_ = std::make_unique_for_overwrite<char[]>(kWatchBytes);
      room = {buf_.get(), kWatchBytes};
    }
    socket_.async_read_some(
        asio::buffer(room.data(), std::min(room.size(), kWatchBytes)),
        asio::bind_cancellation_slot(signal_.slot(),
                                     [this](boost::system::error_code ec, std::size_t n) {
                                       pending_ = false;
                                       if (!ec && n > 0) {
                                         got_ = n;
                                       } else if (ec != asio::error::operation_aborted) {
                                         gone_ = true;
                                         cancel_.raise();
                                       }
                                       done_.cancel();
                                     }));
  }

  // Stops watching, waits until the read is over and hands what it read to the reader.
  asio::awaitable<void> stop() {
    if (pending_) {
      signal_.emit(asio::cancellation_type::terminal);
      while (pending_) co_await done_.async_wait(kTuple);
    }
    if (got_ > 0 && !buf_) {
      reader_.commit(got_);  // read in place
    } else if (got_ > 0) {
      auto room = reader_.prepare(got_);
      // No room: the next head has outgrown its limit already, and the connection ends.
      if (room.size() < got_) gone_ = true;
      std::memcpy(room.data(), buf_.get(), std::min(room.size(), got_));
      reader_.commit(std::min(room.size(), got_));
    }
    got_ = 0;
    buf_.reset();
  }

  bool gone() const { return gone_; }

 private:
  tcp::socket& socket_;
  RequestReader& reader_;
  CancelSignal& cancel_;
  asio::steady_timer done_;
  asio::cancellation_signal signal_;
  std::unique_ptr<char[]> buf_;  // the watcher's own buffer, when the reader lends no room
  std::size_t got_ = 0;
  bool started_ = false;
  bool pending_ = false;
  bool gone_ = false;
};

// One request's body over the connection, and its reply writer.
class Exchange final : public BodySource, public ResponseWriter {
 public:
  Exchange(tcp::socket& s, RequestReader& r, const RequestHead& head, CancelSignal& cancel,
           DateCache& dates)
      : socket_(s),
        reader_(r),
        framer_(ReplyContext{.head_request = head.method == "HEAD",
                             .http11 = head.at_least_1_1(),
                             .caller_close = head.wants_close,
                             .caller_keep_alive = head.wants_keep_alive,
                             .must_close = head.ambiguous_framing,
                             .dates = &dates}),
        expect_continue_(head.expect_continue),
        watcher_(s, r, cancel) {
    if (reader_.body_done()) watcher_.start();
  }

  // BodySource.
  asio::awaitable<Result<std::string_view>> read(std::size_t max_bytes) override {
    if (abandoned_) co_return std::string_view();
    if (expect_continue_ && !continue_sent_ && !framer_.head_written()) {
      continue_sent_ = true;
      auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(kContinue), kTuple);
      if (ec) {
        write_failed_ = true;
        body_error_ = true;
      }
    }
    auto piece = co_await next_piece(max_bytes == 0 ? 1 : max_bytes);
    // A body read to its end, whether or not the handler asks again, is watched from here.
    if (piece.ok() && reader_.body_done()) watcher_.start();
    co_return piece;
  }

  // ResponseWriter.
  HeaderMap& header() override { return framer_.header(); }
  void write_status(int code) override { framer_.set_status(code); }
  bool started() const override { return framer_.started(); }
  asio::awaitable<Result<void>> write(std::string_view data) override { return put(data, false); }
  asio::awaitable<Result<void>> write_relayed(std::string_view piece) override {
    return put(piece, true);
  }
  void cut() override { cut_ = true; }
  bool abandon() override {
    if (!cut_ && !framer_.head_written()) {
      framer_.reset();
      return true;
    }
    cut_ = true;
    return false;
  }

  // The handler failed in a way that leaves no reply to send (it threw): a reply under way is
  // cut, one not begun is never sent, and the connection ends.
  void abort() {
    if (!framer_.head_written()) {
      framer_.reset();
      unsent_ = true;
    }
    cut_ = true;
  }

  // Ends the reply after the handler has returned; true when the connection may serve another
  // request.
  asio::awaitable<bool> finish() {
    co_await watcher_.stop();
    if (cut_) {
      if (unsent_) co_return false;
      if (!framer_.head_written()) framer_.write_head(false, co_await settle_rest());
      framer_.cut();
      co_await flush();
      co_return false;
    }
    if (!framer_.head_written()) framer_.write_head(true, co_await settle_rest());
    framer_.finish();
    co_await flush();
    co_return !write_failed_ && !framer_.close_after() && !watcher_.gone() && reader_.body_done();
  }

 private:
  asio::awaitable<Result<std::string_view>> next_piece(std::size_t max) {
    static const Error kBroken{"http: malformed request body"};
    if (body_error_) co_return kBroken;
    while (true) {
      auto p = reader_.read_body(max);
      switch (p.status) {
        case RequestReader::BodyStatus::data:
          co_return p.data;
        case RequestReader::BodyStatus::end:
          co_return std::string_view();
        case RequestReader::BodyStatus::error:
          body_error_ = true;
          co_return kBroken;
        case RequestReader::BodyStatus::need_more:
          break;
      }
      auto room = reader_.prepare(kReadBytes);
      auto [ec, n] =
          co_await socket_.async_read_some(asio::buffer(room.data(), room.size()), kTuple);
      if (ec || n == 0) {
        body_error_ = true;
        co_return kBroken;
      }
      reader_.commit(n);
    }
  }

  // Deals with an unread body rest before the head goes out; true when it ends the connection.
  asio::awaitable<bool> settle_rest() {
    if (reader_.body_done()) co_return false;
    abandoned_ = true;
    // A caller waiting for "100 Continue" has not sent its body: it cannot be skipped.
    if (body_error_ || (expect_continue_ && !continue_sent_)) co_return true;
    const auto& body = reader_.body();
    if (!body.chunked_mode() && body.remaining() >= kMaxDiscardBytes) co_return true;
    std::uint64_t thrown = 0;
    while (true) {
      auto piece = co_await next_piece(kReadBytes);
      if (!piece.ok()) co_return true;
      if (piece->empty()) co_return false;
      thrown += piece->size();
      if (thrown > kMaxDiscardBytes) co_return true;
    }
  }

  asio::awaitable<Result<void>> put(std::string_view data, bool relayed) {
    static const Error kGone{"http: connection to the caller lost"};
    if (write_failed_) co_return kGone;
    if (relayed && framer_.head_written()) {
      // Sent from where the piece lies, with what is held, in one gathered write.
      ReplyFramer::Gather g = framer_.relay(data);
      if (g.count > 0) {
        std::array<asio::const_buffer, std::tuple_size_v<decltype(g.parts)>> buffers;
        for (std::size_t i = 0; i < g.count; ++i) {
          buffers[i] = asio::buffer(g.parts[i].data(), g.parts[i].size());
        }
        auto [ec, n] = co_await asio::async_write(
            socket_, std::span<const asio::const_buffer>(buffers.data(), g.count), kTuple);
        framer_.written();
        if (ec) write_failed_ = true;
      }
      if (write_failed_) co_return kGone;
      co_return Result<void>();
    }
    framer_.append(data, relayed);
    if (framer_.head_due()) {
      bool close = co_await settle_rest();
      framer_.write_head(false, close);
    }
    co_await flush();
    if (write_failed_) co_return kGone;
    co_return Result<void>();
  }

  asio::awaitable<void> flush() {
    if (write_failed_) {
      framer_.out().clear();
      co_return;
    }
    if (!framer_.out_ready()) co_return;
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(framer_.out()), kTuple);
    framer_.out().clear();
    if (ec) write_failed_ = true;
  }

  tcp::socket& socket_;
  RequestReader& reader_;
  ReplyFramer framer_;
  bool expect_continue_;
  bool continue_sent_ = false;
  bool body_error_ = false;
  bool abandoned_ = false;  // the rest of the body was dealt with; reads end at once
  bool write_failed_ = false;
  bool cut_ = false;     // the reply ends unfinished, with the connection
  bool unsent_ = false;  // nothing of the reply is sent at all
  Watcher watcher_;

 public:
  // The caller must see a cut reply as cut: a body that runs until the close cannot say so by
  // its framing, so its connection ends with a reset.
  bool reset_on_close() const { return cut_ && framer_.unframed(); }
};

// Ends the connection: no more sending, then reading for a while whatever the caller still
// sends, so that the last reply is not lost to a reset. The time limit cancels the pending
// read. What is read goes into sink (the reader's buffer, which no request needs any more), or
// into a small array of the frame's own when that is smaller.
asio::awaitable<void> linger_close(tcp::socket& socket, std::span<char> sink) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  {
    Deadline limit(socket.get_executor(), kLingerTime, [&socket] {
      boost::system::error_code ignored_cancel;
      socket.cancel(ignored_cancel);
    });
    std::array<char, 512> own;
    if (sink.size() < own.size()) sink = own;
    std::size_t total = 0;
    while (total < kMaxLingerBytes && !limit.expired()) {
      auto [ec, n] =
          co_await socket.async_read_some(asio::buffer(sink.data(), sink.size()), kTuple);
      if (ec || n == 0) break;
      total += n;
    }
  }
  socket.close(ignored);
}

asio::awaitable<void> send_and_close(tcp::socket& socket, std::string_view bytes,
                                     std::span<char> sink) {
  co_await asio::async_write(socket, asio::buffer(bytes), kTuple);
  co_await linger_close(socket, sink);
}

// The reply to "OPTIONS *": 200 with an empty body.
asio::awaitable<void> options_star(Request&, ResponseWriter& w) {
  w.header().set("Content-Length", "0");
  w.write_status(200);
  co_return;
}

// What a connection does after a request.
enum class After { next, close, closed };

// One request from its head to the end of its reply. Apart from run(), so that each
// coroutine's frame stays small enough for Asio to recycle it.
asio::awaitable<After> serve_request(tcp::socket& socket, RequestReader& reader, RequestHead& head,
                                     const Handler& handler, log::Log& log, DateCache& dates) {
  CancelSignal cancel;
  Exchange exchange(socket, reader, head, cancel, dates);
  Request req(exchange, cancel);
  req.method = std::move(head.method);
  req.target = std::move(head.target);
  req.version_major = head.major;
  req.version_minor = head.minor;
  req.header = std::move(head.header);
  req.host = std::move(head.host);
  bool failed = false;
  try {
    if (req.method == "OPTIONS" && req.target == "*") {
      co_await options_star(req, exchange);
    } else {
      co_await handler(req, exchange);
    }
  } catch (...) {
    failed = true;  // a handler that throws ends its connection, nothing else
    log_failure(log, "the handler failed", std::current_exception());
  }
  if (failed) exchange.abort();
  bool keep = co_await exchange.finish() && !failed;
  if (exchange.reset_on_close()) {
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
    co_return After::closed;
  }
  co_return keep ? After::next : After::close;
}

// The fixed reply to an expectation the server does not know.
std::string expectation_failed_reply(DateCache& dates) {
  ReplyFramer framer(ReplyContext{.caller_close = true, .dates = &dates});
  framer.header().set("Content-Length", "0");
  framer.set_status(417);
  framer.write_head(true, true);
  framer.finish();
  return std::move(framer.out());
}

asio::awaitable<void> run(tcp::socket& socket, const Handler& handler, log::Log& log,
                          DateCache& dates) {
  RequestReader reader;
  while (true) {
    RequestReader::HeadResult h = RequestReader::NeedMore{};
    bool out_of_memory = false;
    try {
      while (true) {
        h = reader.next_head();
        if (!std::holds_alternative<RequestReader::NeedMore>(h)) break;
        auto room = reader.prepare(reader.unbuffered() ? kFirstReadBytes : kReadBytes);
        if (room.empty()) {
          h = HeadError::too_large;
          break;
        }
        auto [ec, n] =
            co_await socket.async_read_some(asio::buffer(room.data(), room.size()), kTuple);
        if (ec || n == 0) co_return;  // the caller went away: no reply
        reader.commit(n);
      }
    } catch (const std::bad_alloc&) {
      out_of_memory = true;  // nothing of a reply is out yet: the caller is told
    }
    if (out_of_memory) {
      h = RequestReader::NeedMore{};
      reader = RequestReader();  // gives back what the head took
      log.line({"! http: ", kHeadOutOfMemory});
      co_await send_and_close(socket, out_of_memory_reply(), reader.scratch());
      co_return;
    }

    if (auto* e = std::get_if<HeadError>(&h)) {
      if (*e != HeadError::expectation_failed) {
        co_await send_and_close(socket, refusal_reply(*e), reader.scratch());
      } else {
        co_await send_and_close(socket, expectation_failed_reply(dates), reader.scratch());
      }
      co_return;
    }

    switch (co_await serve_request(socket, reader, std::get<RequestHead>(h), handler, log, dates)) {
      case After::next:
        break;
      case After::close:
        co_await linger_close(socket, reader.scratch());
        co_return;
      case After::closed:
        co_return;
    }
  }
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, const Handler& handler, log::Log& log,
                                       DateCache& dates) {
  try {
    co_await run(socket, handler, log, dates);
  } catch (...) {
    // A failure inside one connection (out of memory, say) ends that connection only.
    log_failure(log, "connection failed", std::current_exception());
  }
  boost::system::error_code ignored;
  socket.close(ignored);
}

void log_failure(log::Log& log, std::string_view what_failed,
                 const std::exception_ptr& e) noexcept {
  try {
    log.line({"! http: ", what_failed, ": ", exception_text(e)});
  } catch (...) {
    // Out of memory for the line too: the boundary has done its work, the line is dropped.
  }
}

}  // namespace jr::http
