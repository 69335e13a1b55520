#include "template/value/arena.h"

#include <algorithm>

namespace jr::tmpl {

Arena::Arena(std::size_t first_block_bytes) {
  if (first_block_bytes > 0) {
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(first_block_bytes));
    block_size_ = first_block_bytes;
    reserved_ = first_block_bytes;
  }
}

void* Arena::allocate_bytes(std::size_t bytes, std::size_t align) {
  std::size_t at = (used_ + align - 1) & ~(align - 1);
  if (blocks_.empty() || at + bytes > block_size_) {
    // A new block: as large as the request, and at least half of what is held so far, so a
    // document that outgrows its estimate needs few blocks.
    std::size_t size = std::max({bytes, kMinBlockBytes, reserved_ / 2});
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
    block_size_ = size;
    reserved_ += size;
    at = 0;
  }
  used_ = at + bytes;
  return blocks_.back().get() + at;
}

}  // namespace jr::tmpl
