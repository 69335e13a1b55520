// The open lists and objects of a decoding pass, innermost last, one number each (what it
// holds is the pass's own). Shallow documents use the inline room only; the first level past
// it moves them to room for the deepest nesting allowed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "json/value.h"

namespace jr::json::detail {

class Levels {
 public:
  Levels() = default;
  Levels(const Levels&) = delete;
  Levels& operator=(const Levels&) = delete;

  // Opens a level; false, opening nothing, when kMaxNestingDepth levels are open already.
  bool push(std::uint32_t level) {
    if (depth_ == capacity_) [[unlikely]] {
      if (depth_ == kMaxNestingDepth) return false;
      grow();
    }
    levels_[depth_++] = level;
    return true;
  }
  std::uint32_t pop() { return levels_[--depth_]; }
  std::uint32_t& top() { return levels_[depth_ - 1]; }
  std::uint32_t top() const { return levels_[depth_ - 1]; }
  std::size_t depth() const { return depth_; }

 private:
  [[gnu::noinline]] void grow() {
    deep_ = std::make_unique_for_overwrite<std::uint32_t[]>(kMaxNestingDepth);
    std::copy_n(levels_, depth_, deep_.get());
    levels_ = deep_.get();
    capacity_ = kMaxNestingDepth;
  }

  static constexpr std::size_t kInlineLevels = 64;
  std::uint32_t inline_[kInlineLevels];
  std::unique_ptr<std::uint32_t[]> deep_;
  std::uint32_t* levels_ = inline_;
  std::size_t capacity_ = kInlineLevels;
  std::size_t depth_ = 0;
};

}  // namespace jr::json::detail
