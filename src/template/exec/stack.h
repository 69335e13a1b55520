// Stack: the execution's growable stacks. The first N entries live inside the object (on the
// executing thread's stack, a few kilobytes in all), so a typical render allocates nothing;
// deeper levels move to the heap, doubling, so the thread's stack use never depends on depth.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace jr::tmpl::exec_internal {

template <class T, std::size_t N>
class Stack {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  Stack() = default;
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  ~Stack() {
    if (data_ != inline_data()) ::operator delete(data_);
  }

  // The new entry as T's default member initializers set it. (Every T here initializes all
  // its members; "T()" would also zero the whole entry first, which nothing reads.)
  T& emplace_back() {
    if (size_ == capacity_) grow();
    return *new (data_ + size_++) T;
  }
  void push_back(const T& v) {
    if (size_ == capacity_) grow();
    new (data_ + size_++) T(v);
  }
  void pop_back() { --size_; }
  // Drops the entries from n on. Precondition: n <= size().
  void resize(std::size_t n) { size_ = n; }
  void clear() { size_ = 0; }

  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* data() { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  T* inline_data() { return reinterpret_cast<T*>(inline_); }

  void grow() {
    const std::size_t capacity = capacity_ * 2;
    T* p = static_cast<T*>(::operator new(capacity * sizeof(T)));
    std::memcpy(static_cast<void*>(p), static_cast<const void*>(data_), size_ * sizeof(T));
    if (data_ != inline_data()) ::operator delete(data_);
    data_ = p;
    capacity_ = capacity;
  }

  alignas(T) unsigned char inline_[N * sizeof(T)];
  T* data_ = inline_data();
  std::size_t size_ = 0;
  std::size_t capacity_ = N;
};

}  // namespace jr::tmpl::exec_internal
