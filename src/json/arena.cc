/*
 * Hands out memory from both ends of a block: front_ moves up for allocations and back_ moves down
 * for text, and the space between them is free.
 */
#include "json/internal/arena.h"

#include <algorithm>
#include <cstring>

namespace jr::json {

// One allocation holds the Arena, its Store and the first block, in that order.
std::unique_ptr<Arena> Arena::make(std::size_t expected_bytes) {
  void* room = ::operator new(sizeof(Arena) + sizeof(detail::Store) + expected_bytes);
  return std::unique_ptr<Arena>(::new (room) Arena(expected_bytes));
}

Arena::Arena(std::size_t first_block_bytes)
    : front_(reinterpret_cast<std::byte*>(::new (this + 1) detail::Store) + sizeof(detail::Store)),
      back_(front_ + first_block_bytes),
      reserved_(sizeof(detail::Store) + first_block_bytes) {}

std::byte* Arena::new_block(std::size_t bytes) {
  blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
  reserved_ += bytes;
  return blocks_.back().get();
}

std::byte* Arena::allocate_elsewhere(std::size_t bytes) {
  // A large request gets its own block, so the current one keeps its free rest.
  if (bytes > kOwnBlockBytes) return new_block(bytes);
  std::size_t size = std::max(bytes, kBlockBytes);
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
  back_ -= n;
  return reinterpret_cast<char*>(back_);
}

char* Arena::keep_text(const char* room, std::size_t n) {
  // The room ends at back_; the text moves up to its end so the rest stays free.
  back_ -= n;
  // memmove, since source and target overlap when n is more than half the room.
  std::memmove(back_, room, n);
  return reinterpret_cast<char*>(back_);
}

}  // namespace jr::json
