// The storage of one decoded document: a bump allocator over a few large blocks. Everything in
// it is trivially destructible (values, members, string bytes), so freeing the blocks is the
// whole destruction, whatever the depth of the document.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace jr::tmpl {

class Arena {
 public:
  // first_block_bytes: the size of the first block, ideally all the document needs.
  explicit Arena(std::size_t first_block_bytes);
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Uninitialised room for n objects of T, suitably aligned. T must be trivially destructible.
  template <class T>
  T* allocate(std::size_t n) {
    return static_cast<T*>(allocate_bytes(n * sizeof(T), alignof(T)));
  }

  // Room for up to `capacity` bytes of text; give the unused tail back with `trim`, before the
  // next allocation.
  char* begin_text(std::size_t capacity) { return allocate<char>(capacity); }
  void trim(const char* end) {
    used_ = static_cast<std::size_t>(reinterpret_cast<const std::byte*>(end) - blocks_.back().get());
  }

  // Bytes held in blocks, used or not.
  std::size_t reserved_bytes() const { return reserved_; }

 private:
  void* allocate_bytes(std::size_t bytes, std::size_t align);

  static constexpr std::size_t kMinBlockBytes = 4096;

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::size_t block_size_ = 0;  // size of blocks_.back()
  std::size_t used_ = 0;        // bytes used in blocks_.back()
  std::size_t reserved_ = 0;
};

}  // namespace jr::tmpl
