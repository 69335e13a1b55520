// The incremental reading side of a connection as plain code: bytes read from the socket go in,
// request heads and body pieces come out. Gives identical results for any split of the same
// bytes into reads, and never holds more than one head's worth of bytes (plus one read).
//
//   RequestReader r;
//   auto room = r.prepare(4096); n = read(fd, room); r.commit(n);
//   auto h = r.next_head();        // need more / a head / a refusal
//   auto p = r.read_body(65536);   // then body pieces until the end
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "http/body_decoder.h"
#include "http/internal/request_head.h"

namespace jr::http {

class RequestReader {
 public:
  struct NeedMore {};
  using HeadResult = std::variant<NeedMore, RequestHead, HeadError>;

  enum class BodyStatus { data, need_more, end, error };
  struct BodyPiece {
    BodyStatus status;
    std::string_view data;  // for BodyStatus::data; valid until the next call
  };

  // Room for at most n more bytes read from the connection. While a head is being read the
  // room is cut so that no more than kMaxRequestHeadBytes are buffered for it; then it may be empty.
  std::span<char> prepare(std::size_t n);
  // Marks n bytes of the last prepare() (or of spare()) as filled.
  void commit(std::size_t n) { end_ += n; }
  // The room after the bytes that have arrived, as far as the buffer reaches without moving
  // them: filling it leaves every view into the buffer valid. Empty when there is none.
  std::span<char> spare() { return {data_.get() + end_, cap_ - end_}; }
  // The whole buffer, whatever it holds, for bytes read only to be thrown away once no request
  // follows; empty when the reader holds no buffer.
  std::span<char> scratch() { return {data_.get(), cap_}; }

  // Looks for the next request head in what has arrived. A refusal leaves the reader unusable
  // (the connection ends after its reply). After a head, read its body with read_body().
  HeadResult next_head();
  // The next piece of the current body, at most max bytes. need_more: read from the
  // connection, then call again. After end, next_head() may be called for the next request.
  // The framing after a piece is taken with it as far as it has arrived, so body_done() may
  // hold as soon as the last piece is returned.
  BodyPiece read_body(std::size_t max);

  // Whether the current body has been read to its end (true when there is none).
  bool body_done() const { return body_.done(); }
  const BodyDecoder& body() const { return body_; }
  // Bytes that have arrived and not been used.
  std::size_t buffered() const { return end_ - begin_; }
  // Whether the reader holds no buffer at all (a new connection, or one whose big buffer was
  // given back).
  bool unbuffered() const { return cap_ == 0; }

 private:
  // A buffer grown for a big head is given back once the head is parsed (its fields are in
  // their own map): what follows the head moves to a buffer just large enough.
  void give_back();

  std::unique_ptr<char[]> data_;
  std::size_t cap_ = 0;
  std::size_t begin_ = 0;  // first unused byte
  std::size_t end_ = 0;    // end of the filled bytes
  HeadScanner scanner_;
  BodyDecoder body_ = BodyDecoder::empty();
};

}  // namespace jr::http
