// An incremental HTTP/1.x response parser: bytes go in as they arrive from the connection, the
// head comes out once complete, then the body in pieces, freed of chunked framing. It never
// holds more than one answer head (at most kMaxAnswerHeadBytes) plus the bytes of the last read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/body_decoder.h"
#include "http/header.h"

namespace jr::httpc {

// The largest answer head (status line and header block) accepted, over HTTP/1.1 and HTTP/2
// alike, and the error of an answer whose head is larger.
inline constexpr std::size_t kMaxAnswerHeadBytes = 10 << 20;
inline constexpr std::string_view kAnswerHeadTooLarge =
    "http: server response headers exceeded 10485760 bytes; aborted";
// The size of each read from the target, and of the buffer an answer is read into.
inline constexpr std::size_t kReadBytes = 64 << 10;
// How many interim (1xx) answers may come before the final one.
inline constexpr int kMaxInterimAnswers = 5;

struct ResponseHead {
  int status = 0;
  http::HeaderMap header;  // Transfer-Encoding removed; Content-Length and Trailer too if chunked
};

// Parses one head: the status line, then header lines up to the first empty line or the end of
// block (a last line without its line end counts). Errors name a malformed line.
Result<ResponseHead> parse_head_block(std::string_view block);

class ResponseParser {
 public:
  // head_request: the request was HEAD, so the answer has no body whatever its head says.
  explicit ResponseParser(bool head_request) : head_request_(head_request) {}

  // Room at the end of the buffer for the next read from the connection (at least half of
  // kReadBytes; more while a head grows), and the bytes read into it. The connection reads
  // straight into the buffer: the bytes are not copied.
  std::span<char> room();
  void commit(std::size_t n);
  // Adds bytes read elsewhere.
  void append(std::string_view bytes);

  // Parses the head once it is complete: true when the final head is there (interim 1xx heads
  // are skipped), false when more bytes are needed. Errors name a malformed or oversized head.
  Result<bool> parse_head();
  const ResponseHead& head() const { return head_; }
  // Moves the final head's fields out (the parser no longer needs them for the body).
  http::HeaderMap take_header() { return std::move(head_.header); }

  // A piece of the body: data (valid until the next room() or append), or done at the body's
  // end. Empty data without done means that more bytes are needed.
  struct Piece {
    std::string_view data;
    bool done = false;
  };
  // The next piece of the body from the bytes at hand. Only after parse_head returned true.
  Result<Piece> body();
  // The connection ended: ends a body that lasts until close, or reports "unexpected EOF".
  // Before the head is complete the error is "EOF" (nothing received) or "unexpected EOF".
  Result<Piece> at_eof();

  // The declared body length, or -1 when it is not declared (chunked, or until close).
  std::int64_t content_length() const { return framing_ == Framing::kLength ? remaining_ : -1; }

 private:
  enum class Framing { kNone, kLength, kChunked, kClose };

  Result<void> set_framing();
  Result<Piece> chunked_body();
  std::string_view pending() const { return {buf_.get() + pos_, end_ - pos_}; }
  void consume(std::size_t n) { pos_ += n; }
  // Makes at least want bytes of room after the pending ones: moves them to the front, or
  // moves them into a larger buffer.
  void make_room(std::size_t want);
  // Moves the pending bytes to the front of a new buffer of size bytes.
  void rebuffer(std::size_t size);

  bool head_request_;
  bool head_done_ = false;
  bool received_any_ = false;
  int interim_ = 0;
  std::unique_ptr<char[]> buf_;  // uninitialised: every byte used is first read into it
  std::size_t size_ = 0;         // of buf_
  std::size_t pos_ = 0;          // start of unparsed bytes in buf_
  std::size_t end_ = 0;          // end of the bytes in buf_
  std::size_t scan_ = 0;         // where the search for the head's end resumes, relative to pos_
  ResponseHead head_;
  Framing framing_ = Framing::kNone;
  // Chunked framing, with trailers as large as a head may be.
  http::BodyDecoder chunks_ = http::BodyDecoder::chunked(kMaxAnswerHeadBytes);
  std::int64_t remaining_ = 0;  // body bytes left (kLength)
};

}  // namespace jr::httpc
