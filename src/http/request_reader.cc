#include "http/internal/request_reader.h"

#include <algorithm>
#include <cstring>

namespace jr::http {
namespace {

// An idle buffer larger than this is given back, so a connection keeps a big buffer only while
// a big head is being read.
constexpr std::size_t kKeepBufferBytes = 32 * 1024;
// The smallest buffer made: small enough that an idle connection costs little memory.
constexpr std::size_t kMinBufferBytes = 1024;

}  // namespace

std::span<char> RequestReader::prepare(std::size_t n) {
  if (body_.done()) {  // reading a head
    std::size_t held = end_ - begin_;
    n = held >= kMaxRequestHeadBytes ? 0 : std::min(n, kMaxRequestHeadBytes - held);
  }
  if (begin_ == end_) {
    begin_ = end_ = 0;
    if (cap_ > kKeepBufferBytes && n <= kKeepBufferBytes) {
      data_.reset();
      cap_ = 0;
    }
  }
  if (end_ + n > cap_ && begin_ > 0) {
    std::memmove(data_.get(), data_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ + n > cap_) {
    std::size_t cap = std::max({end_ + n, cap_ * 2, kMinBufferBytes});
    auto grown = std::make_unique_for_overwrite<char[]>(cap);
    if (end_ > 0) std::memcpy(grown.get(), data_.get(), end_);
    data_ = std::move(grown);
    cap_ = cap;
  }
  return {data_.get() + end_, n};
}

RequestReader::HeadResult RequestReader::next_head() {
  std::string_view buf(data_.get() + begin_, end_ - begin_);
  std::size_t size = scanner_.scan(buf);
  if (size == 0) {
    if (buf.size() >= kMaxRequestHeadBytes) return HeadError::too_large;
    return NeedMore{};
  }
  std::size_t skip = scanner_.skipped();
  auto parsed = parse_head(buf.substr(skip, size - skip));
  begin_ += size;
  scanner_.reset();
  give_back();
  if (auto* head = std::get_if<RequestHead>(&parsed)) {
    switch (head->body) {
      case BodyKind::none:
        body_ = BodyDecoder::empty();
        break;
      case BodyKind::length:
        body_ = BodyDecoder::length(head->length);
        break;
      case BodyKind::chunked:
        body_ = BodyDecoder::chunked();
        break;
    }
    return std::move(*head);
  }
  return std::get<HeadError>(parsed);
}

void RequestReader::give_back() {
  if (cap_ <= kKeepBufferBytes) return;
  std::size_t held = end_ - begin_;
  if (held == 0) {
    data_.reset();
    cap_ = begin_ = end_ = 0;
    return;
  }
  std::size_t cap = std::max(held, kMinBufferBytes);
  auto kept = std::make_unique_for_overwrite<char[]>(cap);
  std::memcpy(kept.get(), data_.get() + begin_, held);
  data_ = std::move(kept);
  cap_ = cap;
  begin_ = 0;
  end_ = held;
}

RequestReader::BodyPiece RequestReader::read_body(std::size_t max) {
  if (body_.failed()) return {BodyStatus::error, {}};
  if (body_.done()) {
    return {BodyStatus::end, {}};
  }
  while (true) {
    auto step = body_.decode({data_.get() + begin_, end_ - begin_}, max);
    begin_ += step.consumed;
    if (!step.data.empty()) {
      // The framing that follows, when it has arrived, is taken now: a body whose last piece
      // this is then counts as read to its end at once.
      begin_ += body_.decode({data_.get() + begin_, end_ - begin_}, 0).consumed;
      return {BodyStatus::data, step.data};
    }
    if (body_.failed()) return {BodyStatus::error, {}};
    if (body_.done()) {
      return {BodyStatus::end, {}};
    }
    if (step.consumed == 0) return {BodyStatus::need_more, {}};
  }
}

}  // namespace jr::http
