// The storage of one decoded document: a bump allocator over a few large blocks. Everything in
// it is trivially destructible (values, members, string bytes), so freeing the blocks is the
// whole destruction, whatever the depth of the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace jr::tmpl {

class Arena {
 public:
  // first_block_bytes: the size of the first block, ideally all the document needs (no block
  // is made when it is zero and nothing is allocated).
  explicit Arena(std::size_t first_block_bytes);
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Uninitialised room for n objects of T, suitably aligned. T must be trivially destructible.
  // Taken from the front of the current block.
  template <class T>
  T* allocate(std::size_t n) {
    return static_cast<T*>(allocate_front(n * sizeof(T), alignof(T)));
  }

  // Room for n bytes of text, taken from the back of the current block so that text never
  // costs alignment padding between node arrays.
  char* allocate_text(std::size_t n);

  // Bytes held in blocks, used or not.
  std::size_t reserved_bytes() const { return reserved_; }

 private:
  void* allocate_front(std::size_t bytes, std::size_t align) {
    std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(front_) % align) % align;
    if (static_cast<std::size_t>(back_ - front_) < pad + bytes) [[unlikely]] {
      return allocate_in_new_block(bytes);
    }
    std::byte* at = front_ + pad;
    front_ = at + bytes;
    return at;
  }
  void* allocate_in_new_block(std::size_t bytes);
  void add_block(std::size_t at_least);

  static constexpr std::size_t kMinBlockBytes = 4096;

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* front_ = nullptr;  // next free byte from the front of the current block
  std::byte* back_ = nullptr;   // end of the free room, from the back
  std::size_t reserved_ = 0;
};

}  // namespace jr::tmpl
