#include "template/value/arena.h"

#include <algorithm>

namespace jr::tmpl {

Arena::Arena(std::size_t first_block_bytes) {
  if (first_block_bytes > 0) add_block(first_block_bytes);
}

void Arena::add_block(std::size_t bytes) {
  blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
  front_ = blocks_.back().get();
  back_ = front_ + bytes;
  reserved_ += bytes;
}

void* Arena::allocate_in_new_block(std::size_t bytes) {
  // As large as the request, and at least half of what is held so far, so a document that
  // outgrows its estimate needs few blocks. Blocks start max-aligned.
  add_block(std::max({bytes, kMinBlockBytes, reserved_ / 2}));
  std::byte* at = front_;
  front_ += bytes;
  return at;
}

char* Arena::allocate_text(std::size_t n) {
  if (front_ == nullptr || static_cast<std::size_t>(back_ - front_) < n) {
    add_block(std::max({n, kMinBlockBytes, reserved_ / 2}));
  }
  back_ -= n;
  return reinterpret_cast<char*>(back_);
}

}  // namespace jr::tmpl
