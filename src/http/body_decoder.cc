/*
 * Takes message body bytes as they arrive and hands back the data in them, without the framing.
 * decode() yields data through take_data() and, in chunked mode, feeds the bytes between data to
 * frame_byte(), which passes them on by state and then charges them to a limit. Progress is kept
 * in the members, so a body may be split between calls at any byte. The caller drops the consumed
 * bytes and calls again with the rest; a failure is final.
 */
#include "http/body_decoder.h"

#include <algorithm>

#include "http/chars.h"
#include "text/ascii.h"

namespace jr::http {
namespace {

constexpr std::uint64_t kMaxChunkBytes = std::uint64_t{1} << 62;

bool value_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 0x20 && u != 0x7F) || c == '\t';
}

}  // namespace

BodyDecoder::BodyDecoder(Mode m, std::uint64_t n, std::size_t max_trailer_bytes)
    : mode_(m),
      state_(m == Mode::chunked ? State::size : (n == 0 ? State::done : State::data)),
      remaining_(n),
      max_trailer_bytes_(max_trailer_bytes) {}

BodyDecoder::Step BodyDecoder::take_data(std::string_view in, std::size_t at, std::size_t max) {
  // The minimum is taken in 64 bits, so a length beyond size_t is cut to the input left before it
  // is narrowed.
  std::size_t n = static_cast<std::size_t>(
      std::min<std::uint64_t>({remaining_, in.size() - at, static_cast<std::uint64_t>(max)}));
  remaining_ -= n;
  decoded_ += n;
  return Step{at + n, in.substr(at, n)};
}

BodyDecoder::Step BodyDecoder::decode(std::string_view in, std::size_t max) {
  if (mode_ == Mode::length) {
    if (state_ != State::data) return {};
    Step step = take_data(in, 0, max);
    if (remaining_ == 0) state_ = State::done;
    return step;
  }
  // With "5\r\nhello\r\n" and a large max, three framing bytes are passed, then the step returns
  // consumed 8 and data "hello"; the CRLF left over is taken by the next call.
  std::size_t i = 0;
  while (i < in.size() && state_ != State::done && state_ != State::failed) {
    if (state_ == State::data) {
      if (max == 0) break;
      Step step = take_data(in, i, max);
      // remaining_ is 0 here, and size_byte() relies on that when it builds the next chunk size up
      // in it.
      if (remaining_ == 0) state_ = State::data_cr;
      return step;
    }
    bool advance = frame_byte(in[i]);
    if (state_ == State::failed) break;  // the offending byte is not consumed
    if (advance) ++i;
  }
  return Step{i, {}};
}

bool BodyDecoder::frame_byte(char c) {
  const State before = state_;
  bool again = false;
  switch (state_) {
    case State::size:
    case State::size_bws:
    case State::ext:
    case State::size_lf:
      size_byte(c, again);
      break;
    case State::data_cr:
      state_ = c == '\r' ? State::data_lf : State::failed;
      break;
    case State::data_lf:
      state_ = c == '\n' ? State::size : State::failed;
      break;
    case State::trailer_start:
    case State::trailer_name:
    case State::trailer_value:
    case State::trailer_lf:
    case State::final_lf:
      trailer_byte(c);
      break;
    case State::data:
    case State::done:
    case State::failed:
      return false;
  }
  // The line end of a size line starts the count of what follows afresh.
  if (!again && before != State::size_lf) count_framing_byte();
  return !again;
}

void BodyDecoder::size_byte(char c, bool& again) {
  switch (state_) {
    case State::size: {
      int v = text::hex_value(c);
      if (v < 0) {
        state_ = size_digits_ ? State::size_bws : State::failed;
        again = size_digits_;  // look at c again after the digits
        return;
      }
      // Checked before the digit is added: at most 2^58 - 1 passes, giving 2^62 - 1 at the most,
      // so the multiplication cannot wrap.
      if (remaining_ >= kMaxChunkBytes / 16) {
        state_ = State::failed;
        return;
      }
      remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(v);
      size_digits_ = true;
      return;
    }
    case State::size_bws:
      if (c == ';') {
        state_ = State::ext;
      } else if (c == '\r') {
        state_ = State::size_lf;
      } else if (c != ' ' && c != '\t') {
        // Digits after a blank end up here, so "5 5" fails rather than reading as 0x55.
        state_ = State::failed;
      }
      return;
    case State::ext:
      if (c == '\r') {
        state_ = State::size_lf;
      } else if (c == '\n') {
        state_ = State::failed;
      }
      return;
    case State::size_lf:
      if (c != '\n') {
        state_ = State::failed;
        return;
      }
      size_digits_ = false;
      line_bytes_ = 0;
      // A size of 0 marks the last chunk, also when written "000"; no data follows it, only
      // trailers.
      state_ = remaining_ == 0 ? State::trailer_start : State::data;
      return;
    default:
      return;
  }
}

void BodyDecoder::trailer_byte(char c) {
  switch (state_) {
    case State::trailer_start:
      // The empty line ends the body; a field starts with its name (a blank here would fold
      // the line onto the previous one).
      if (c == '\r') {
        state_ = State::final_lf;
      } else {
        state_ = is_token_char(c) ? State::trailer_name : State::failed;
      }
      return;
    case State::trailer_name:
      if (c == ':') {
        state_ = State::trailer_value;
      } else if (!is_token_char(c)) {
        state_ = State::failed;
      }
      return;
    case State::trailer_value:
      if (c == '\r') {
        state_ = State::trailer_lf;
      } else if (!value_char(c)) {
        state_ = State::failed;
      }
      return;
    case State::trailer_lf:
      state_ = c == '\n' ? State::trailer_start : State::failed;
      return;
    case State::final_lf:
      state_ = c == '\n' ? State::done : State::failed;
      return;
    default:
      return;
  }
}

// Goes by the state the byte led to, so the LF that completes the body, which leads to done, is
// not counted.
void BodyDecoder::count_framing_byte() {
  switch (state_) {
    case State::size:
    case State::size_bws:
    case State::ext:
    case State::size_lf:
      // The line's last byte, its LF, is not counted: a line still open at the limit is over it.
      if (++line_bytes_ >= kMaxChunkLineBytes) state_ = State::failed;
      return;
    case State::trailer_start:
    case State::trailer_name:
    case State::trailer_value:
    case State::trailer_lf:
    case State::final_lf:
      if (++line_bytes_ > max_trailer_bytes_) state_ = State::failed;
      return;
    case State::data_cr:
    case State::data_lf:
      line_bytes_ = 0;
      return;
    default:
      return;
  }
}

}  // namespace jr::http
