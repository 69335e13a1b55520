// The storage of one decoded document: a bump allocator over blocks. Everything in it is
// trivially destructible (nodes, string bytes, records), so freeing the blocks is the whole
// destruction, whatever the depth of the document. The first block starts with the document's
// Store, which the nodes' offsets count from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "json/value.h"

namespace jr::json {

class alignas(std::max_align_t) Arena {
 public:
  // expected_bytes: what the document is expected to need, all of it in the first block, which
  // shares one allocation with the arena itself. (One allocation per document also lets the
  // allocator recycle it whole from one document to the next.)
  static std::unique_ptr<Arena> make(std::size_t expected_bytes);
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  static void operator delete(void* p) { ::operator delete(p); }

  // Uninitialised room for n objects of T, suitably aligned. T must be trivially destructible.
  // Taken from the front of the current block.
  template <class T>
  T* allocate(std::size_t n) {
    return static_cast<T*>(allocate_front(n * sizeof(T), alignof(T)));
  }

  // Room for n bytes of text, taken from the back of the current block so that text never
  // costs alignment padding between node arrays.
  char* allocate_text(std::size_t n);

  // Room to write at most n bytes of text into, in the current block, taken by keep_text();
  // nullptr when the block has less room.
  char* text_room(std::size_t n) {
    return static_cast<std::size_t>(back_ - front_) < n ? nullptr
                                                        : reinterpret_cast<char*>(back_ - n);
  }
  // Takes the first n bytes written to the room as text, and returns where they are now.
  char* keep_text(const char* room, std::size_t n);

  detail::Store& store() { return *reinterpret_cast<detail::Store*>(this + 1); }

  // Bytes held in blocks, used or not.
  std::size_t reserved_bytes() const { return reserved_; }

 private:
  explicit Arena(std::size_t first_block_bytes);

  // Blocks beyond the expectation are this large, or as large as a larger request.
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  // Requests above this get a block of their own, leaving the current block in use.
  static constexpr std::size_t kOwnBlockBytes = kBlockBytes / 8;

  void* allocate_front(std::size_t bytes, std::size_t align) {
    std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(front_) % align) % align;
    if (static_cast<std::size_t>(back_ - front_) < pad + bytes) [[unlikely]] {
      return allocate_elsewhere(bytes);
    }
    std::byte* at = front_ + pad;
    front_ = at + bytes;
    return at;
  }
  // Room for a request that the current block cannot hold. Blocks start max-aligned.
  std::byte* allocate_elsewhere(std::size_t bytes);
  std::byte* new_block(std::size_t bytes);

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* front_ = nullptr;  // next free byte from the front of the current block
  std::byte* back_ = nullptr;   // end of the free room, from the back
  std::size_t reserved_ = 0;
};

}  // namespace jr::json
