// The bytes of one reply as plain code: header and status in, body pieces in, wire bytes out.
// Applies the server's additions: Date, content type detection, Content-Length or chunked or
// unframed, the Connection rules, the 1xx/204/304/HEAD rules and the hold-backs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/header.h"
#include "http/internal/date.h"

namespace jr::http {

// Body bytes held before the head of a relayed body is written; a relayed body shorter than
// this that ends before the head is written gets a Content-Length.
inline constexpr std::size_t kRelayHoldBytes = 512;
// Body bytes held before the head of a handler-written body is written, and the batch size of
// chunks and unframed pieces.
inline constexpr std::size_t kWriteBufferBytes = 2048;

// What the framer needs to know about the request being answered.
struct ReplyContext {
  bool head_request = false;       // method HEAD
  bool http11 = true;              // the caller speaks HTTP/1.1 or later
  bool caller_close = false;       // the caller asked for the connection to end
  bool caller_keep_alive = false;  // an HTTP/1.0 caller asked to keep the connection
  bool must_close = false;         // the request itself ends the connection (ambiguous framing)
  DateCache* dates = nullptr;      // the loop's Date text; null: formatted for this reply
};

class ReplyFramer {
 public:
  explicit ReplyFramer(ReplyContext ctx) : ctx_(ctx) {}

  HeaderMap& header() { return header_; }
  // The first call counts; a code outside 100..999 cannot go on a status line and becomes 500.
  void set_status(int code) {
    if (status_ == 0) status_ = code >= 100 && code <= 999 ? code : 500;
  }
  int status() const { return status_ == 0 ? 200 : status_; }
  bool started() const { return status_ != 0 || head_written_ || !pending_.empty(); }
  bool head_written() const { return head_written_; }

  // Adds body bytes: held while the head is not written, framed into out() afterwards.
  void append(std::string_view data, bool relayed);

  // The wire bytes of a relayed piece, in parts to send with one gathered write: out(), the
  // batch held, framing and the piece itself, which is not copied.
  struct Gather {
    std::array<std::string_view, 5> parts;
    std::size_t count = 0;
  };
  // Frames a relayed piece once the head has been written, as append() would but without
  // copying it: when the piece completes a batch (or goes out at once, with a declared length),
  // returns what to send now, which stays valid until written(); otherwise the piece is held
  // and nothing is returned.
  Gather relay(std::string_view data);
  // The bytes of the last relay() have gone out (or never will).
  void written();
  // True when the held bytes have outgrown the hold-back and the head must be written now.
  bool head_due() const { return head_due_; }
  // Writes the head (and held body bytes, as framing allows) into out(). whole_body: the
  // handler is done, so the held bytes are the whole body. close_rest: the request's unread
  // body rest forces the connection to end.
  void write_head(bool whole_body, bool close_rest);
  // Ends the reply (the head must have been written): the held batch, the last chunk.
  void finish();
  // Ends a reply that cannot be completed: the held batch goes out, but no last chunk; the
  // connection must end after it.
  void cut();
  // Drops everything before the head is written: the framer starts afresh.
  void reset() { *this = ReplyFramer(ctx_); }
  // The body runs until the connection ends (an HTTP/1.0 caller without a declared length).
  bool unframed() const { return mode_ == Mode::unframed; }

  // Bytes to send; the caller sends and clears them when out_ready(). A head that opens a
  // chunked or unframed body waits for the first batch, so it is not sent alone.
  std::string& out() { return out_; }
  bool out_ready() const { return !hold_out_ && !out_.empty(); }
  // Whether the connection ends after this reply. Final once finish() has run.
  bool close_after() const { return close_after_; }

 private:
  enum class Mode { none, length, chunked, unframed };
  void flush_batch();
  // The pieces of write_head.
  struct Added;
  // Drops the framing fields the server writes itself; true when a valid Content-Length stays
  // (its value in declared_).
  bool take_declared_length(int code, bool informational);
  void choose_mode(bool send_body, bool body_allowed, bool declared, bool whole_body, Added& added);
  // Whether the connection ends after the reply (close_after_), and the Connection field.
  void decide_connection(int code, bool close_rest, Added& added);
  void serialise_head(int code, const Added& added);

  ReplyContext ctx_;
  HeaderMap header_;
  int status_ = 0;
  std::string pending_;  // held body bytes (before the head) or the current batch (after)
  std::string out_;
  std::array<char, 20> chunk_head_{};  // a relayed chunk's size line, at its end
  bool relayed_ = false;
  bool head_due_ = false;
  bool head_written_ = false;
  bool close_after_ = false;
  bool hold_out_ = false;
  Mode mode_ = Mode::none;
  std::uint64_t declared_ = 0;  // for Mode::length
  std::uint64_t sent_ = 0;      // body bytes framed so far
};

}  // namespace jr::http
