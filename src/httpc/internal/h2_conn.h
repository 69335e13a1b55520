// An HTTP/2 connection and its streams (nghttp2 over the TLS stream). A connection lives on
// one executor, its home: every member but the counters guarded by the pool's mutex is only
// touched there.
#pragma once

#include <nghttp2/nghttp2.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "http/header.h"
#include "httpc/internal/conn.h"
#include "httpc/internal/h2.h"
#include "httpc/internal/h2_request.h"

namespace jr::httpc {
namespace asio = boost::asio;

// One request and its answer on a connection. Touched only on the connection's executor.
struct H2Stream {
  explicit H2Stream(const asio::any_io_executor& home) : signal(home) {
    signal.expires_at(asio::steady_timer::time_point::max());
  }
  void wake() { signal.cancel(); }

  int32_t id = -1;
  std::string body;  // the request body, sent from body_sent on
  std::size_t body_sent = 0;
  int status = 0;
  http::HeaderMap header;  // built from fields once the head is complete
  http::HeaderMap::Builder fields{0, 0};
  std::size_t header_bytes = 0;
  bool head_done = false;
  std::deque<std::string> data;  // answer body received, not yet taken
  bool closed = false;           // the stream has ended, normally or not
  bool refused = false;          // ended by the target unprocessed, before any answer
  std::optional<std::string> error;
  asio::steady_timer signal;  // cancelled whenever the stream's state changes
};

struct H2Pool::State {
  std::mutex mu;
  std::multimap<std::string, std::weak_ptr<H2Conn>> conns;
};

class H2Conn : public std::enable_shared_from_this<H2Conn> {
 public:
  H2Conn(std::shared_ptr<H2Pool::State> pool, std::string key, std::unique_ptr<Conn> transport,
         asio::any_io_executor home)
      : home(std::move(home)),
        pool_(std::move(pool)),
        key_(std::move(key)),
        transport_(std::move(transport)) {}
  ~H2Conn() {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }

  const asio::any_io_executor home;
  // Guarded by the pool's mutex.
  int active = 1;
  bool accepting = true;

  Result<void> init();
  // Starts reading and sends the connection preface and settings.
  void run();

  // The steps of an exchange, all on home.
  Result<std::shared_ptr<H2Stream>> submit(const H2Head& head, std::string body, bool has_body);
  asio::awaitable<Result<void>> wait_head(std::shared_ptr<H2Stream> s);
  asio::awaitable<Result<std::string>> next_data(std::shared_ptr<H2Stream> s);
  void abort(const std::shared_ptr<H2Stream>& s);
  // Ends one exchange: its stream (when any) is reset unless it has ended; the last one
  // closes the connection.
  void release(const std::shared_ptr<H2Stream>& s);

 private:
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user);
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_data(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len,
                     void* user);
  static int on_stream_close(nghttp2_session*, int32_t id, uint32_t code, void* user);
  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                           nghttp2_data_source* source, void*);

  // Credits n bytes the reader has taken from s back to the flow-control windows.
  void give_back(const H2Stream& s, std::size_t n);
  H2Stream* stream_of(int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }
  void stop_accepting() {
    std::lock_guard lock(pool_->mu);
    accepting = false;
  }
  void fail_all(const std::string& text);
  // The completion of the reader and writer coroutines (h2_conn.cc).
  static auto failed_loop_ends(std::shared_ptr<H2Conn> self);
  // Once the session has nothing more to read or write (it sent GOAWAY for an error of the
  // target's, say), the connection is dead: its exchanges fail at once with the cause.
  void end_if_finished();
  // Starts the writer unless it runs: it sends whatever the session has queued.
  void kick();
  asio::awaitable<void> read_loop(std::shared_ptr<H2Conn> self);
  asio::awaitable<void> write_loop(std::shared_ptr<H2Conn> self);

  std::shared_ptr<H2Pool::State> pool_;
  std::string key_;
  std::unique_ptr<Conn> transport_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, std::shared_ptr<H2Stream>> streams_;
  bool writing_ = false;
  bool closing_ = false;
  bool dead_ = false;
  // What ended the session: the connection error the client answered with a GOAWAY.
  std::optional<std::string> cause_;
};

}  // namespace jr::httpc
