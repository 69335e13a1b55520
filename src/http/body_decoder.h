// Decoding a request body from the bytes that follow its head: a declared length or chunked
// transfer coding (chunk extensions ignored, trailers read and dropped). Works on whatever
// bytes have arrived; the body bytes it yields are views into its input, never copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace jr::http {

// The longest chunk-size line (size, extensions, line end) accepted.
inline constexpr std::size_t kMaxChunkLineBytes = 4096;
// The most bytes of trailer fields accepted after the last chunk.
inline constexpr std::size_t kMaxTrailerBytes = 64 * 1024;

class BodyDecoder {
 public:
  static BodyDecoder empty() { return BodyDecoder(Mode::length, 0); }
  static BodyDecoder length(std::uint64_t n) { return BodyDecoder(Mode::length, n); }
  static BodyDecoder chunked() { return BodyDecoder(Mode::chunked, 0); }

  struct Step {
    std::size_t consumed = 0;  // bytes of in used, framing and data
    std::string_view data;     // body bytes: the tail of the consumed bytes, at most max long
  };

  // Decodes from the start of in and returns what it used. Stops after at most max (> 0) bytes
  // of data, at the end of the body or at a framing error. Consumes nothing once done() or
  // failed(). A step with no data and nothing consumed means more input is needed.
  Step decode(std::string_view in, std::size_t max);

  bool done() const { return state_ == State::done; }
  bool failed() const { return state_ == State::failed; }
  bool chunked_mode() const { return mode_ == Mode::chunked; }
  // For a declared length: the body bytes not yet decoded.
  std::uint64_t remaining() const { return remaining_; }
  // Body bytes decoded so far.
  std::uint64_t decoded() const { return decoded_; }

 private:
  enum class Mode { length, chunked };
  enum class State {
    size, size_bws, ext, size_lf, data, data_cr, data_lf, trailer_start, trailer_line,
    trailer_lf, final_lf, done, failed
  };
  BodyDecoder(Mode m, std::uint64_t n);

  Mode mode_;
  State state_;
  std::uint64_t remaining_;  // of the declared length, or of the current chunk
  std::uint64_t decoded_ = 0;
  std::size_t line_bytes_ = 0;  // of the current chunk-size line, or of all trailers
  bool size_digits_ = false;
};

}  // namespace jr::http
