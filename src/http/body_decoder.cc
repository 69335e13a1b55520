#include "http/body_decoder.h"

#include <algorithm>

namespace jr::http {
namespace {

constexpr std::uint64_t kMaxChunkBytes = std::uint64_t{1} << 62;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

BodyDecoder::BodyDecoder(Mode m, std::uint64_t n)
    : mode_(m),
      state_(m == Mode::chunked ? State::size : (n == 0 ? State::done : State::data)),
      remaining_(n) {}

BodyDecoder::Step BodyDecoder::decode(std::string_view in, std::size_t max) {
  Step step;
  auto take_data = [&](std::size_t at) {
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({remaining_, in.size() - at, static_cast<std::uint64_t>(max)}));
    step.data = in.substr(at, n);
    step.consumed = at + n;
    remaining_ -= n;
    decoded_ += n;
  };

  if (mode_ == Mode::length) {
    if (state_ != State::data) return step;
    take_data(0);
    if (remaining_ == 0) state_ = State::done;
    return step;
  }

  std::size_t i = 0;
  auto fail = [&] {
    state_ = State::failed;
    step.consumed = i;
    return step;
  };
  while (i < in.size()) {
    char c = in[i];
    switch (state_) {
      case State::size: {
        int v = hex_value(c);
        if (v < 0) {
          if (!size_digits_) return fail();
          state_ = State::size_bws;
          continue;  // look at c again
        }
        if (remaining_ >= kMaxChunkBytes / 16) return fail();
        remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(v);
        size_digits_ = true;
        break;
      }
      case State::size_bws:
        if (c == ';') {
          state_ = State::ext;
        } else if (c == '\r') {
          state_ = State::size_lf;
        } else if (c != ' ' && c != '\t') {
          return fail();
        }
        break;
      case State::ext:
        if (c == '\r') {
          state_ = State::size_lf;
        } else if (c == '\n') {
          return fail();
        }
        break;
      case State::size_lf:
        if (c != '\n') return fail();
        size_digits_ = false;
        line_bytes_ = 0;
        state_ = remaining_ == 0 ? State::trailer_start : State::data;
        ++i;
        continue;
      case State::data:
        take_data(i);
        if (remaining_ == 0) state_ = State::data_cr;
        return step;
      case State::data_cr:
        if (c != '\r') return fail();
        state_ = State::data_lf;
        break;
      case State::data_lf:
        if (c != '\n') return fail();
        state_ = State::size;
        break;
      case State::trailer_start:
        state_ = c == '\r' ? State::final_lf : State::trailer_line;
        if (state_ == State::trailer_line) continue;
        break;
      case State::trailer_line:
        if (c == '\r') {
          state_ = State::trailer_lf;
        } else if (c == '\n') {
          return fail();
        }
        break;
      case State::trailer_lf:
        if (c != '\n') return fail();
        state_ = State::trailer_start;
        break;
      case State::final_lf:
        if (c != '\n') return fail();
        state_ = State::done;
        step.consumed = i + 1;
        return step;
      case State::done:
      case State::failed:
        step.consumed = i;
        return step;
    }
    ++i;
    // Bound the chunk-size line and the trailers.
    if (state_ == State::size || state_ == State::size_bws || state_ == State::ext ||
        state_ == State::size_lf) {
      if (++line_bytes_ > kMaxChunkLineBytes) return fail();
    } else if (state_ == State::trailer_start || state_ == State::trailer_line ||
               state_ == State::trailer_lf || state_ == State::final_lf) {
      if (++line_bytes_ > kMaxTrailerBytes) return fail();
    } else if (state_ == State::data_cr || state_ == State::data_lf) {
      line_bytes_ = 0;
    }
  }
  step.consumed = i;
  return step;
}

}  // namespace jr::http
