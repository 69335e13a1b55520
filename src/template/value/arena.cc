#include "template/value/arena.h"

#include <algorithm>

namespace jr::tmpl {

std::byte* Arena::new_block(std::size_t bytes) {
  blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
  reserved_ += bytes;
  return blocks_.back().get();
}

std::byte* Arena::allocate_elsewhere(std::size_t bytes) {
  allocated_ += bytes;
  if (bytes > kOwnBlockBytes) return new_block(bytes);
  // A new current block for what is still expected (the request included), up to a full block.
  std::size_t still_expected = expected_ > allocated_ - bytes ? expected_ - (allocated_ - bytes) : 0;
  std::size_t size = std::max(bytes, std::min(still_expected, kBlockBytes));
  if (still_expected < bytes) size = std::max(bytes, kBlockBytes);  // beyond the expectation
  front_ = new_block(size);
  back_ = front_ + size;
  std::byte* at = front_;
  front_ += bytes;
  return at;
}

char* Arena::allocate_text(std::size_t n) {
  if (static_cast<std::size_t>(back_ - front_) < n) {
    return reinterpret_cast<char*>(allocate_elsewhere(n));
  }
  allocated_ += n;
  back_ -= n;
  return reinterpret_cast<char*>(back_);
}

}  // namespace jr::tmpl
