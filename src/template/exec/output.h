// Output: where one execution writes. Short appends, nearly all of them, gather in a buffer
// of its own and reach the caller's string in one piece: when the buffer fills, before
// anything appends to the string directly (str()), and when the execution ends (flush()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace jr::tmpl::exec_internal {

class Output {
 public:
  explicit Output(std::string& s) : s_(s) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  [[gnu::always_inline]] void append(const char* p, std::size_t n) {
    if (n > static_cast<std::size_t>(end_ - pos_)) {
      append_long(p, n);
      return;
    }
    copy(pos_, p, n);
    pos_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  // append() for n bytes at p that are followed by at least kWide more readable bytes.
  [[gnu::always_inline]] void append_followed(const char* p, std::size_t n) {
    if (n <= kWide && static_cast<std::size_t>(end_ - pos_) >= kWide) {
      std::memcpy(pos_, p, kWide);
      pos_ += n;
      return;
    }
    append(p, n);
  }
  static constexpr std::size_t kWide = 16;
  Output& operator+=(std::string_view s) {
    append(s.data(), s.size());
    return *this;
  }

  // The caller's string holding everything appended so far, to append to it directly.
  std::string& str() {
    flush();
    return s_;
  }
  void flush() {
    if (pos_ != buf_) s_.append(buf_, static_cast<std::size_t>(pos_ - buf_));
    pos_ = buf_;
  }
  // Bytes written so far.
  std::size_t size() const { return s_.size() + static_cast<std::size_t>(pos_ - buf_); }

 private:
  static constexpr std::size_t kBytes = 2048;

  // Copies n bytes, a few wide moves for the short texts of most appends.
  [[gnu::always_inline]] static void copy(char* d, const char* p, std::size_t n) {
    if (n >= 8 && n <= 16) {
      std::uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
      std::memcpy(d, &a, 8);
      std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
      std::uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      std::memcpy(d, &a, 4);
      std::memcpy(d + n - 4, &b, 4);
    } else if (n < 4) {
      for (std::size_t i = 0; i < n; ++i) d[i] = p[i];
    } else {
      std::memcpy(d, p, n);
    }
  }

  [[gnu::noinline]] void append_long(const char* p, std::size_t n) {
    flush();
    if (n >= kBytes) {
      s_.append(p, n);
      return;
    }
    copy(pos_, p, n);
    pos_ += n;
  }

  std::string& s_;
  char buf_[kBytes];
  char* pos_ = buf_;
  char* const end_ = buf_ + kBytes;
};

}  // namespace jr::tmpl::exec_internal
