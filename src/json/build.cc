#include "json/internal/build.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "json/internal/number.h"
#include "json/internal/scan.h"
#include "json/internal/unescape.h"

namespace jr::json::detail {
namespace {

// Objects up to this size are sorted by insertion, larger ones by merge sort.
constexpr std::size_t kInsertionSortMembers = 24;

// Byte-wise key order, inlined for the short keys that objects mostly have.
inline bool key_less(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// The error for the number `text` at byte `at` of the input.
Error range_error(std::string_view text, std::size_t at) {
  std::string msg = "json: cannot unmarshal number ";
  msg += text;
  msg += " into a value of type float64";
  return Error{std::move(msg), at};
}

// Builds a validated input. The items of open lists and objects wait on two stacks; when a
// level closes, its items move to an exact-size array in the arena (for objects after sorting
// and removing duplicate keys), so the arena holds no slack, and nothing recurses. The stacks
// are sized once from what validation counted.
class Builder {
 public:
  Builder(std::string_view in, const Shape& shape, Arena& arena)
      : begin_(in.data()),
        p_(in.data()),
        e_(in.data() + in.size()),
        arena_(arena),
        nodes_(in, arena),
        levels_(std::make_unique_for_overwrite<std::size_t[]>(shape.max_depth)),
        items_(std::make_unique_for_overwrite<Node[]>(shape.max_pending_items)),
        members_(std::make_unique_for_overwrite<PendingMember[]>(shape.max_pending_members)) {}

  Result<Value> run() {
    Node v;  // the value just completed

  value:
    p_ = skip_space(p_, e_);
    switch (*p_) {
      case '[':
        p_ = skip_space(p_ + 1, e_);
        if (*p_ == ']') {
          ++p_;
          v = Nodes::empty_list();
          goto complete;
        }
        levels_[depth_++] = item_count_ << 1;
        goto value;
      case '{':
        p_ = skip_space(p_ + 1, e_);
        if (*p_ == '}') {
          ++p_;
          v = Nodes::empty_object();
          goto complete;
        }
        levels_[depth_++] = member_count_ << 1 | 1;
        goto key;
      case '"':
        v = nodes_.string(string());
        goto complete;
      case 't':
        p_ += 4;
        v = kTrueNode;
        goto complete;
      case 'f':
        p_ += 5;
        v = kFalseNode;
        goto complete;
      case 'n':
        p_ += 4;
        v = kNullNode;
        goto complete;
      default: {
        const char* start = p_;
        double d;
        if (const char* end = short_number(p_, e_, d)) [[likely]] {
          p_ = end;
          v = std::bit_cast<Node>(d);
          goto complete;
        }
        bool overflow;
        p_ = to_double(p_, e_, d, overflow);
        if (overflow) {
          return range_error({start, static_cast<std::size_t>(p_ - start)},
                             static_cast<std::size_t>(start - begin_));
        }
        v = std::bit_cast<Node>(d);
        goto complete;
      }
    }

  key:
    p_ = skip_space(p_, e_);
    members_[member_count_].key = string();
    ++member_count_;
    p_ = skip_space(p_, e_) + 1;  // ":"
    goto value;

  complete:
    // v goes to the open level, then the next item follows or levels close.
    if (depth_ == 0) return Value(nodes_.store(), v);
    if (levels_[depth_ - 1] & 1) {
      members_[member_count_ - 1].value = v;
    } else {
      items_[item_count_++] = v;
    }
    p_ = skip_space(p_, e_);
    if (*p_++ == ',') {
      if (levels_[depth_ - 1] & 1) goto key;
      goto value;
    }
    v = close();
    goto complete;
  }

 private:
  // Moves the items of the innermost level to the arena and returns its value.
  Node close() {
    std::size_t level = levels_[--depth_];
    std::size_t base = level >> 1;
    if (!(level & 1)) {
      std::size_t n = item_count_ - base;
      Node* items = arena_.allocate<Node>(n);
      copy_items(&items_[base], n, items);
      item_count_ = base;
      return nodes_.list(items, n);
    }
    std::size_t n = sort_members(&members_[base], member_count_ - base);
    member_count_ = base;
    return store_members(&members_[base], n, nodes_, arena_);
  }

  // A string from its opening quote at p_.
  std::string_view string() {
    const char* start = ++p_;
    std::uint64_t high = 0;
    bool escaped = false;
    for (;;) {
      unsigned char stop = 0;
      p_ = skip_plain(p_, e_, high, stop);
      if (stop == '"') break;
      escaped = true;  // validated: only a backslash stops the scan inside a string here
      p_ += 2;         // the backslash and the escaped byte; \u digits are plain bytes
    }
    std::string_view raw(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    if (!escaped && (high & kHighs) == 0) [[likely]] {
      return raw;
    }
    return decode_string(raw, escaped, (high & kHighs) != 0, arena_);
  }

  const char* const begin_;
  const char* p_;
  const char* e_;
  Arena& arena_;
  Nodes nodes_;
  // Open levels, innermost last: where their items start on the stack of their kind, times
  // two, plus one for an object.
  std::unique_ptr<std::size_t[]> levels_;
  std::size_t depth_ = 0;
  std::unique_ptr<Node[]> items_;  // pending elements of open lists
  std::size_t item_count_ = 0;
  std::unique_ptr<PendingMember[]> members_;  // pending members of open objects
  std::size_t member_count_ = 0;
};

}  // namespace

std::size_t sort_members(PendingMember* members, std::size_t n) {
  // Stable sort: equal keys stay in document order, so the last of each run is the last
  // written.
  bool sorted = true;
  for (std::size_t i = 1; i < n && sorted; ++i) {
    sorted = !key_less(members[i].key, members[i - 1].key);
  }
  if (!sorted) {
    if (n <= kInsertionSortMembers) {
      for (std::size_t i = 1; i < n; ++i) {
        PendingMember m = members[i];
        std::size_t j = i;
        for (; j > 0 && key_less(m.key, members[j - 1].key); --j) members[j] = members[j - 1];
        members[j] = m;
      }
    } else {
      std::stable_sort(members, members + n, [](const PendingMember& a, const PendingMember& b) {
        return key_less(a.key, b.key);
      });
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n && members[i].key == members[i + 1].key) continue;
    members[kept++] = members[i];
  }
  return kept;
}

Node store_members(const PendingMember* members, std::size_t n, Nodes& nodes, Arena& arena) {
  Node* out = arena.allocate<Node>(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = nodes.string(members[i].key);
    out[2 * i + 1] = members[i].value;
  }
  return nodes.object(out, n);
}

Result<Value> build(std::string_view in, const Shape& shape, Arena& arena) {
  return Builder(in, shape, arena).run();
}

}  // namespace jr::json::detail
