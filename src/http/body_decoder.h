// Decoding a message body from the bytes that follow its head: a declared length or chunked
// transfer coding (chunk extensions ignored, trailers checked as head fields are, then
// dropped). Serves the request side and the answer side alike. Works on whatever bytes have
// arrived; the body bytes it yields are views into its input, never copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace jr::http {

// The longest chunk-size line (size, extensions, line end) accepted.
inline constexpr std::size_t kMaxChunkLineBytes = 4096;
// The most bytes of trailer fields accepted after the last chunk of a request.
inline constexpr std::size_t kMaxTrailerBytes = 64 * 1024;

class BodyDecoder {
 public:
  static BodyDecoder empty() { return BodyDecoder(Mode::length, 0, 0); }
  static BodyDecoder length(std::uint64_t n) { return BodyDecoder(Mode::length, n, 0); }
  // A chunked body whose trailers may take up to max_trailer_bytes.
  static BodyDecoder chunked(std::size_t max_trailer_bytes = kMaxTrailerBytes) {
    return BodyDecoder(Mode::chunked, 0, max_trailer_bytes);
  }

  struct Step {
    std::size_t consumed = 0;  // bytes of in used, framing and data
    std::string_view data;     // body bytes: the tail of the consumed bytes, at most max long
  };

  // Decodes from the start of in and returns what it used. Stops after at most max bytes of
  // data, at the end of the body or at a framing error (max 0: framing only, up to the next
  // data byte). Consumes nothing once done() or failed(). A step with no data and nothing
  // consumed means more input is needed.
  //
  // Chunked framing is strict: every line ends in CRLF; a chunk size is hex digits, then
  // optional blanks and extensions. A trailer line is "name:value" with a token name and a
  // value without control characters but tab, never folded: anything else fails the body, so
  // that bytes after a malformed trailer are never taken for the next message.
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
  // The chunked framing is one state machine over single bytes, since a piece of input may end
  // anywhere in it: in a size line, in the CRLF after data, in a trailer.
  enum class State {
    size,
    size_bws,
    ext,
    size_lf,
    data,
    data_cr,
    data_lf,
    trailer_start,
    trailer_name,
    trailer_value,
    trailer_lf,
    final_lf,
    done,
    failed
  };
  BodyDecoder(Mode m, std::uint64_t n, std::size_t max_trailer_bytes);

  // Takes data bytes from in at `at`: at most max and what is left of the chunk or length.
  Step take_data(std::string_view in, std::size_t at, std::size_t max);
  // Advances the framing by byte c (any state but data); false when c must be looked at again
  // in the new state.
  bool frame_byte(char c);
  void size_byte(char c, bool& again);
  void trailer_byte(char c);
  // Counts a framing byte against the line and trailer limits.
  void count_framing_byte();

  Mode mode_;
  State state_;
  std::uint64_t remaining_;  // of the declared length, or of the current chunk
  std::uint64_t decoded_ = 0;
  std::size_t line_bytes_ = 0;  // of the current chunk-size line, or of all trailers
  std::size_t max_trailer_bytes_;
  bool size_digits_ = false;
};

}  // namespace jr::http
