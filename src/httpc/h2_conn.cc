/*
 * Runs one client side HTTP/2 connection over a transport, with nghttp2 doing the framing, and a
 * pool that lets exchanges with the same key share it. The read loop feeds received bytes to
 * nghttp2, whose callbacks store heads, data and errors in the H2Stream of that id and wake the
 * coroutine waiting in wait_head or next_data. Outgoing frames are only queued in the session;
 * kick starts the write loop that sends them. init must succeed before run, and release gives back
 * one share of the connection, the last one ending it. Failure and orderly end both go through
 * fail_all, which sets dead_.
 */
#include "httpc/internal/h2_conn.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/exception.h"
#include "httpc/internal/h1.h"
#include "httpc/internal/response_parser.h"

namespace jr::httpc {
namespace asio = boost::asio;
namespace {

// Errors come back in the result instead of being thrown, so an interrupted signal wait just goes
// round its loop again.
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
// How much answer body a stream, and the whole connection, may hold unread.
constexpr int32_t kStreamWindowBytes = 256 << 10;
// Four streams left full and unread (4 x 256 KiB) use up this 1 MiB, so one slow reader alone
// cannot stall the others.
constexpr int32_t kConnWindowBytes = 1 << 20;
// The most CONTINUATION frames after one HEADERS frame: enough for a block of the answer head
// limit in frames of the default maximum size (16 KiB).
constexpr std::size_t kMaxContinuations = kMaxAnswerHeadBytes / 16384 + 1;
// The most frame bytes gathered into one write.
constexpr std::size_t kWriteBytes = 64 << 10;

}  // namespace

// A reader or writer that throws (out of memory, say) ends the connection: its exchanges fail
// with the exception's text rather than wait for a loop that is gone.
auto H2Conn::failed_loop_ends(std::shared_ptr<H2Conn> self) {
  // The handler shares ownership too, so the connection is still there when its loop has ended. e
  // is null after a normal end.
  return [self = std::move(self)](const std::exception_ptr& e) {
    if (e && !self->dead_) self->fail_all("http2: " + exception_text(e));
  };
}

// Needs a successful init and an owner in a shared_ptr. The kick sends what init queued, the
// client preface and SETTINGS, without waiting for a request.
void H2Conn::run() {
  asio::co_spawn(home, read_loop(shared_from_this()), failed_loop_ends(shared_from_this()));
  kick();
}

// Call this after queueing anything in the session. writing_ keeps it to one writer, since two
// would interleave their bytes; a running writer picks up new frames on its next round.
void H2Conn::kick() {
  if (writing_ || dead_) return;
  writing_ = true;
  asio::co_spawn(home, write_loop(shared_from_this()), failed_loop_ends(shared_from_this()));
}

Result<void> H2Conn::init() {
  nghttp2_session_callbacks* cb = nullptr;
  if (nghttp2_session_callbacks_new(&cb) != 0) return Error{"http2: out of memory"};
  nghttp2_session_callbacks_set_on_header_callback(cb, on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cb, on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, on_data);
  nghttp2_session_callbacks_set_on_stream_close_callback(cb, on_stream_close);
  nghttp2_session_callbacks_set_on_frame_send_callback(cb, on_frame_send);
  nghttp2_option* opt = nullptr;
  nghttp2_option_new(&opt);
  // Window updates follow what the reader takes, so a target cannot fill memory.
  nghttp2_option_set_no_auto_window_update(opt, 1);
  // A header block may take up to the answer head limit, in frames of at least the default
  // 16 KiB: that many CONTINUATION frames are allowed, and no more (a flood of tiny ones ends
  // the connection).
  nghttp2_option_set_max_continuations(opt, kMaxContinuations);
  // nghttp2 copies the callbacks and options into the session, so both are freed at once, whether
  // or not this succeeded. The session hands this back to each callback as user.
  int rv = nghttp2_session_client_new2(&session_, cb, this, opt);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cb);
  if (rv != 0) return Error{std::string("http2: ") + nghttp2_strerror(rv)};
  nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindowBytes},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(kMaxAnswerHeadBytes)},
  };
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  // SETTINGS can only change the stream windows. The connection's window, stream 0, starts at
  // 65,535 bytes and has to be raised by a WINDOW_UPDATE.
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnWindowBytes);
  return {};
}

int H2Conn::on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user) {
  auto* self = static_cast<H2Conn*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  H2Stream* s = self->stream_of(frame->hd.stream_id);
  if (s == nullptr || s->head_done) return 0;  // trailer fields are dropped
  // HTTP/2 counts 32 bytes of overhead per field: a 12-byte name with a 9-byte value adds 53. Many
  // tiny fields thus reach the limit too.
  s->header_bytes += namelen + valuelen + 32;
  if (s->header_bytes > kMaxAnswerHeadBytes) {
    s->error = std::string(kAnswerHeadTooLarge);
    // This resets the one stream and leaves the connection to its other exchanges. on_stream_close
    // keeps the error set here.
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  std::string_view n(reinterpret_cast<const char*>(name), namelen);
  std::string_view v(reinterpret_cast<const char*>(value), valuelen);
  if (n == ":status") {
    // Built digit by digit: "404" gives 4, then 40, then 404.
    int status = 0;
    for (char c : v) status = status * 10 + (c - '0');  // nghttp2 checked the three digits
    s->status = status;
  } else if (!n.empty() && n[0] != ':') {
    s->fields.add(n, v);
  }
  return 0;
}

int H2Conn::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<H2Conn*>(user);
  if (frame->hd.type == NGHTTP2_GOAWAY) {
    self->stop_accepting();
    return 0;
  }
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  H2Stream* s = self->stream_of(frame->hd.stream_id);
  if (s == nullptr || s->head_done) return 0;
  // After a 103, say, the collected fields are dropped and head_done stays false, so the next
  // HEADERS frame is taken as a head again. header_bytes is not reset: interim answers count
  // towards the same limit.
  if (s->status >= 100 && s->status < 200 && s->status != 101) {
    s->status = 0;  // an interim answer: the final one follows
    s->fields = http::HeaderMap::Builder(0, 0);
    return 0;
  }
  // Sorted once: many distinct names cost n log n whatever order they came in.
  s->header = std::move(s->fields).finish();
  s->fields = http::HeaderMap::Builder(0, 0);
  s->head_done = true;
  s->wake();
  return 0;
}

int H2Conn::on_data(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len,
                    void* user) {
  auto* self = static_cast<H2Conn*>(user);
  H2Stream* s = self->stream_of(id);
  if (s == nullptr) return 0;
  s->data.emplace_back(reinterpret_cast<const char*>(data), len);
  s->wake();
  return 0;
}

// Called once nghttp2 is done with a stream, for whatever reason. An error already set wins over
// the close code. A clean close after the head sets none, which next_data reports as the end of
// the body.
int H2Conn::on_stream_close(nghttp2_session*, int32_t id, uint32_t code, void* user) {
  auto* self = static_cast<H2Conn*>(user);
  auto it = self->streams_.find(id);
  if (it == self->streams_.end()) return 0;
  H2Stream& s = *it->second;
  // REFUSED_STREAM promises that the server did not process the request, so it may be sent again
  // without being carried out twice.
  if (code == NGHTTP2_REFUSED_STREAM && !s.head_done) s.refused = true;
  if (!s.error && code != NGHTTP2_NO_ERROR) {
    s.error = "stream error: stream ID " + std::to_string(id) + "; " + nghttp2_http2_strerror(code);
  }
  if (!s.error && !s.head_done) s.error = "unexpected EOF";
  s.closed = true;
  s.wake();
  // This may drop the last reference to the stream, so s must not be used after it.
  self->streams_.erase(it);
  return 0;
}

// When nghttp2 ends the connection over a peer's protocol error, the reason is only in the GOAWAY
// it sends. The first such reason is kept in cause_ for end_if_finished to give to the streams.
int H2Conn::on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<H2Conn*>(user);
  if (frame->hd.type != NGHTTP2_GOAWAY) return 0;
  self->stop_accepting();
  const nghttp2_goaway& g = frame->goaway;
  if (g.error_code != NGHTTP2_NO_ERROR && !self->cause_) {
    std::string text = "http2: connection error: ";
    text += nghttp2_http2_strerror(g.error_code);
    if (g.opaque_data_len > 0) {
      text += " (";
      text.append(reinterpret_cast<const char*>(g.opaque_data), g.opaque_data_len);
      text += ')';
    }
    self->cause_ = std::move(text);
  }
  return 0;
}

// nghttp2 wants neither to read nor to write once a GOAWAY has gone either way and no stream is
// left. Both loops check this, as either can do the last step.
void H2Conn::end_if_finished() {
  if (dead_ || nghttp2_session_want_read(session_) != 0 ||
      nghttp2_session_want_write(session_) != 0) {
    return;
  }
  fail_all(cause_.value_or("http2: connection closed"));
}

// Called by nghttp2 whenever it can send a DATA frame. A body of 20,000 bytes read 16,384 at a
// time takes two calls: 16,384, then 3,616 with the EOF flag. An empty body sets the flag on the
// first call.
ssize_t H2Conn::read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                          nghttp2_data_source* source, void*) {
  auto* s = static_cast<H2Stream*>(source->ptr);
  std::size_t n = std::min(length, s->body.size() - s->body_sent);
  std::copy_n(s->body.data() + s->body_sent, n, buf);
  s->body_sent += n;
  if (s->body_sent == s->body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

Result<std::shared_ptr<H2Stream>> H2Conn::submit(const H2Head& head, std::string body,
                                                 bool has_body) {
  // The session also refuses new requests after a GOAWAY, which can come between the pool's choice
  // of this connection and this call.
  if (dead_ || closing_ || nghttp2_session_check_request_allowed(session_) == 0) {
    return Error{"http2: client connection lost"};
  }
  auto s = std::make_shared<H2Stream>(home);
  s->body = std::move(body);
  std::vector<nghttp2_nv> nva;
  nva.reserve(head.fields.size());
  for (const auto& f : head.fields) {
    // Without a NO_COPY flag nghttp2 copies names and values, so head may go after the call. The
    // casts only suit its non-const pointers; nothing is written through them.
    nva.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(f.name.data())),
                   reinterpret_cast<uint8_t*>(const_cast<char*>(f.value.data())), f.name.size(),
                   f.value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  nghttp2_data_provider provider{};
  provider.source.ptr = s.get();
  provider.read_callback = read_body;
  int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(),
                                      has_body ? &provider : nullptr, s.get());
  if (id < 0) return Error{std::string("http2: ") + nghttp2_strerror(id)};
  s->id = id;
  // The session holds bare pointers to the stream, for read_body among others. This entry keeps it
  // alive until on_stream_close, even if the caller lets go.
  streams_.emplace(id, s);
  kick();
  return s;
}

// Every wake ends the wait, whatever it was for, hence the loop. A head that arrived counts even
// if the stream has failed since; next_data then reports the error.
asio::awaitable<Result<void>> H2Conn::wait_head(std::shared_ptr<H2Stream> s) {
  while (!s->head_done && !s->error) co_await s->signal.async_wait(kUse);
  if (!s->head_done) co_return Error{*s->error};
  co_return Result<void>{};
}

// Returns the body piece by piece; an empty string means a clean end. Queued pieces go out before
// an error is reported, so nothing received is lost.
asio::awaitable<Result<std::string>> H2Conn::next_data(std::shared_ptr<H2Stream> s) {
  while (s->data.empty() && !s->closed && !s->error) co_await s->signal.async_wait(kUse);
  if (!s->data.empty()) {
    std::string piece = std::move(s->data.front());
    s->data.pop_front();
    // Window credit is returned only now that the reader has taken the piece. Crediting in on_data
    // would let unread data grow without bound.
    give_back(*s, piece.size());
    co_return piece;
  }
  if (s->error) co_return Error{*s->error};
  co_return std::string();
}

// Gives up a stream from outside its reader: the error is set first, so a waiting coroutine finds
// it on waking. The close code that follows the reset does not replace it.
void H2Conn::abort(const std::shared_ptr<H2Stream>& s) {
  if (!s->error) s->error = "aborted";
  if (!s->closed && s->id >= 0 && !dead_) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_CANCEL);
    kick();
  }
  s->wake();
}

void H2Conn::give_back(const H2Stream& s, std::size_t n) {
  if (dead_) return;
  // The stream's window only matters while it is open; the connection's always does.
  if (!s.closed) {
    nghttp2_session_consume(session_, s.id, n);
  } else {
    nghttp2_session_consume_connection(session_, n);
  }
  kick();
}

// Ends one exchange's use of the connection. s may be null when no request was submitted. An
// unfinished stream is cancelled so that the target stops sending.
void H2Conn::release(const std::shared_ptr<H2Stream>& s) {
  if (s && !s->closed && s->id >= 0 && !dead_) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_CANCEL);
  }
  if (s) {
    // What the reader left unread is credited back to the connection's window.
    std::size_t unread = 0;
    for (const auto& piece : s->data) unread += piece.size();
    s->data.clear();
    if (unread > 0) give_back(*s, unread);
  }
  bool idle = false;
  {
    // acquire tests accepting and raises active under this same lock, so no exchange can join
    // between the count reaching zero and the entry's removal.
    std::lock_guard lock(pool_->mu);
    idle = --active == 0;
    if (idle) {
      accepting = false;
      auto range = pool_->conns.equal_range(key_);
      for (auto it = range.first; it != range.second; ++it) {
        // Several connections can share a key, so the entry is matched by address.
        if (it->second.lock().get() == this) {
          pool_->conns.erase(it);
          break;
        }
      }
    }
  }
  if (idle && !dead_) {
    closing_ = true;
    nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
  }
  if (!dead_) {
    if (writing_) return;  // the writer closes once the GOAWAY is out
    kick();
  }
}

void H2Conn::fail_all(const std::string& text) {
  // Set first, so that neither loop nor a later kick goes on with the session. Errors that streams
  // already have are kept.
  dead_ = true;
  stop_accepting();
  for (auto& [id, s] : streams_) {
    if (!s->error) s->error = text;
    s->closed = true;
    s->wake();
  }
  streams_.clear();
  transport_->close();
}

// self keeps the connection alive while the loop is suspended. dead_ is checked again after the
// read, as the connection may have failed meanwhile.
asio::awaitable<void> H2Conn::read_loop(std::shared_ptr<H2Conn> self) {
  std::vector<char> buf(kReadBytes);
  while (!dead_) {
    auto n = co_await transport_->read_some(buf);
    if (dead_) break;
    if (!n || *n == 0) {
      fail_all(n ? std::string(closing_ ? "http2: connection closed" : "unexpected EOF")
                 : n.error().text);
      break;
    }
    // The callbacks above run inside this call, for each frame completed by these bytes; a partial
    // frame waits in the session.
    auto rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(buf.data()), *n);
    if (rv < 0) {
      fail_all(std::string("http2: ") + nghttp2_strerror(static_cast<int>(rv)));
      break;
    }
    kick();  // the writer ends the connection once a GOAWAY it owes is out
    end_if_finished();
  }
}

asio::awaitable<void> H2Conn::write_loop(std::shared_ptr<H2Conn> self) {
  std::string out;
  while (!dead_) {
    out.clear();
    // The size is checked before each frame is added, so a write can pass the limit by one: 60,000
    // bytes gathered plus a frame of 16,393 makes 76,393.
    while (out.size() < kWriteBytes) {
      const uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) {
        fail_all(std::string("http2: ") + nghttp2_strerror(static_cast<int>(n)));
        break;
      }
      if (n == 0) break;
      // nghttp2's pointer is only good until the next mem_send, so the bytes are copied.
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (dead_ || out.empty()) break;
    asio::const_buffer piece = asio::buffer(out);
    auto w = co_await transport_->write(std::span(&piece, 1));
    if (!w && !dead_) fail_all(std::move(w).error().text);
  }
  // Nothing suspends between finding the session empty and this line, so a frame queued on this
  // executor is either sent by this loop or starts a new one.
  writing_ = false;
  end_if_finished();
  if (closing_ && !dead_) fail_all("http2: connection closed");
}

H2Pool::H2Pool() : state_(std::make_shared<State>()) {}
H2Pool::~H2Pool() = default;

// The pool holds weak references, so it keeps no connection alive; expired entries are removed as
// they are met. A returned connection already counts the caller in active and needs a matching
// release.
std::shared_ptr<H2Conn> H2Pool::acquire(const std::string& key) {
  std::lock_guard lock(state_->mu);
  auto range = state_->conns.equal_range(key);
  for (auto it = range.first; it != range.second;) {
    auto conn = it->second.lock();
    if (!conn) {
      it = state_->conns.erase(it);
      continue;
    }
    if (conn->accepting) {
      ++conn->active;
      return conn;
    }
    ++it;
  }
  return nullptr;
}

Result<std::shared_ptr<H2Conn>> H2Pool::start(const std::string& key, std::unique_ptr<Conn> conn,
                                              const asio::any_io_executor& home) {
  auto c = std::make_shared<H2Conn>(state_, key, std::move(conn), home);
  // Set up before it is listed, so a connection whose init failed is never found by acquire.
  if (auto r = c->init(); !r) return std::move(r).error();
  {
    std::lock_guard lock(state_->mu);
    state_->conns.emplace(key, c);
  }
  c->run();
  return c;
}

}  // namespace jr::httpc
