#include "json/internal/fast.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "json/internal/build.h"
#include "json/internal/levels.h"
#include "json/internal/number.h"
#include "json/internal/scan.h"
#include "json/internal/string_scan.h"
#include "json/internal/unescape.h"
#include "text/ascii.h"

namespace jr::json::detail {
namespace {

// ---- The arena estimate ----------------------------------------------------------------------

// Bit masks of one 64-byte block, bit i for byte i.
struct BlockMasks {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t separators = 0;  // '[', '{', ',' and ':'
};

// The bytes escaped by a backslash of the block (the backslash before byte 0 was the last of
// the previous block when carry is set). Sets carry for the next block.
inline std::uint64_t escaped_bytes(std::uint64_t backslash, bool& carry) {
  std::uint64_t escaped = 0;
  if (carry) {
    escaped = 1;
    backslash &= ~1ULL;
  }
  carry = false;
  while (backslash != 0) {
    int i = std::countr_zero(backslash);
    backslash &= backslash - 1;
    if (i == 63) {
      carry = true;
      break;
    }
    escaped |= 1ULL << (i + 1);
    backslash &= ~(1ULL << (i + 1));  // an escaped backslash escapes nothing
  }
  return escaped;
}

// Bit i is the parity of bits 0 to i of x.
inline std::uint64_t prefix_parity(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The count behind the estimate, block by block. Outside strings, every element or member
// is preceded by an opening bracket or a comma, and every member has a colon too: a node for
// each of these, and two per member.
struct Tally {
  std::size_t separators = 0;
  std::size_t escaped_text = 0;  // string bytes of blocks holding a backslash
  std::uint64_t inside = 0;      // all ones while a string is open across blocks
  bool carry = false;

  // The quotes of the block that open or close strings.
  std::uint64_t unescaped_quotes(const BlockMasks& m) {
    std::uint64_t escaped = (m.backslash != 0 || carry) ? escaped_bytes(m.backslash, carry) : 0;
    return m.quote & ~escaped;
  }

  // quote_parity: the prefix parity of the unescaped quotes.
  void add(const BlockMasks& m, std::uint64_t quote_parity) {
    std::uint64_t strings = quote_parity ^ inside;
    inside = static_cast<std::uint64_t>(static_cast<std::int64_t>(strings) >> 63);
    separators += static_cast<std::size_t>(std::popcount(m.separators & ~strings));
    if (m.backslash != 0) escaped_text += static_cast<std::size_t>(std::popcount(strings));
  }

  std::size_t bytes() const { return separators * sizeof(Node) + escaped_text; }
};

// The last bytes of the input, fewer than a block, padded with zeros to one.
struct TailBlock {
  char bytes[64] = {};
  TailBlock(const char* p, const char* e) {
    std::memcpy(bytes, p, static_cast<std::size_t>(e - p));
  }
};

#if defined(__SSE2__)
BlockMasks classify_sse2(const char* block) {
  BlockMasks m;
  for (int i = 0; i < 4; ++i) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
    auto bits = [&](__m128i eq) {
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(eq)))
             << (16 * i);
    };
    m.quote |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
    m.backslash |= bits(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
    // '[' and '{' differ only in bit 0x20.
    __m128i open = _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('{'));
    __m128i comma_colon =
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(',')), _mm_cmpeq_epi8(x, _mm_set1_epi8(':')));
    m.separators |= bits(_mm_or_si128(open, comma_colon));
  }
  return m;
}
#else
BlockMasks classify_sse2(const char* block) {
  BlockMasks m;
  for (int i = 0; i < 64; ++i) {
    std::uint64_t bit = 1ULL << i;
    char c = block[i];
    if (c == '"') m.quote |= bit;
    if (c == '\\') m.backslash |= bit;
    if (c == '[' || c == '{' || c == ',' || c == ':') m.separators |= bit;
  }
  return m;
}
#endif

std::size_t estimate_sse2(const char* p, const char* e) {
  Tally tally;
  auto add = [&](const char* block) {
    BlockMasks m = classify_sse2(block);
    tally.add(m, prefix_parity(tally.unescaped_quotes(m)));
  };
  for (; e - p >= 64; p += 64) add(p);
  if (p < e) add(TailBlock(p, e).bytes);
  return tally.bytes();
}

#if defined(__x86_64__)
// Bit i of the result: byte i of the 64 bytes whose byte masks are low and high is set.
[[gnu::target("avx2,popcnt,pclmul"), gnu::always_inline]] inline std::uint64_t mask_avx2(
    __m256i low, __m256i high) {
  auto lo = static_cast<std::uint32_t>(_mm256_movemask_epi8(low));
  auto hi = static_cast<std::uint32_t>(_mm256_movemask_epi8(high));
  return static_cast<std::uint64_t>(hi) << 32 | lo;
}

// Bit i of the result: byte i of the 64 bytes in low and high matches c.
[[gnu::target("avx2,popcnt,pclmul"), gnu::always_inline]] inline std::uint64_t bits_avx2(
    __m256i low, __m256i high, __m256i c) {
  return mask_avx2(_mm256_cmpeq_epi8(low, c), _mm256_cmpeq_epi8(high, c));
}

// The byte mask of '[', '{', ',' and ':' in x; '[' and '{' differ only in bit 0x20.
[[gnu::target("avx2,popcnt,pclmul"), gnu::always_inline]] inline __m256i separators_avx2(
    __m256i x) {
  __m256i open =
      _mm256_cmpeq_epi8(_mm256_or_si256(x, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('{'));
  __m256i comma = _mm256_cmpeq_epi8(x, _mm256_set1_epi8(','));
  __m256i colon = _mm256_cmpeq_epi8(x, _mm256_set1_epi8(':'));
  return _mm256_or_si256(open, _mm256_or_si256(comma, colon));
}

[[gnu::target("avx2,popcnt,pclmul"), gnu::always_inline]] inline BlockMasks classify_avx2(
    const char* block) {
  __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  BlockMasks m;
  m.quote = bits_avx2(low, high, _mm256_set1_epi8('"'));
  m.backslash = bits_avx2(low, high, _mm256_set1_epi8('\\'));
  m.separators = mask_avx2(separators_avx2(low), separators_avx2(high));
  return m;
}

[[gnu::target("avx2,popcnt,pclmul"), gnu::always_inline]] inline void add_avx2(Tally& tally,
                                                                               const char* block) {
  BlockMasks m = classify_avx2(block);
  // The prefix parity in one carry-less multiplication by all ones.
  __m128i quotes = _mm_set_epi64x(0, static_cast<long long>(tally.unescaped_quotes(m)));
  __m128i parity = _mm_clmulepi64_si128(quotes, _mm_set1_epi8(-1), 0);
  tally.add(m, static_cast<std::uint64_t>(_mm_cvtsi128_si64(parity)));
}

[[gnu::target("avx2,popcnt,pclmul")]] std::size_t estimate_avx2(const char* p, const char* e) {
  Tally tally;
  for (; e - p >= 64; p += 64) add_avx2(tally, p);
  if (p < e) add_avx2(tally, TailBlock(p, e).bytes);
  return tally.bytes();
}
#else
std::size_t estimate_avx2(const char* p, const char* e) { return estimate_sse2(p, e); }
#endif

}  // namespace

std::size_t arena_estimate_sse2(std::string_view in) {
  return estimate_sse2(in.data(), in.data() + in.size());
}

std::size_t arena_estimate_avx2(std::string_view in) {
  return estimate_avx2(in.data(), in.data() + in.size());
}

std::size_t arena_estimate(std::string_view in) {
  return cpu_has_avx2() ? arena_estimate_avx2(in) : arena_estimate_sse2(in);
}

namespace {

// ---- The one-pass builder --------------------------------------------------------------------

// Objects up to this size are sorted by the first bytes of their keys, larger ones as the
// exact path sorts them.
constexpr std::size_t kPrefixSortMembers = 32;

// A sorting number: the first 58 bits of a key's prefix over a dropped mark and a position.
constexpr std::uint64_t kPositionMask = kPrefixSortMembers - 1;
constexpr std::uint64_t kDropped = kPrefixSortMembers;  // a member whose key repeats later
constexpr std::uint64_t kLowBits = kPositionMask | kDropped;

// Orders n sorting numbers of equal prefixes by their whole keys, stably, and marks all but
// the last of equal keys dropped. Returns the number dropped.
std::size_t order_equal_prefixes(const PendingMember* members, std::uint64_t* sorted,
                                 std::size_t n) {
  auto key = [&](std::uint64_t x) { return members[x & kPositionMask].key; };
  for (std::size_t i = 1; i < n; ++i) {
    std::uint64_t x = sorted[i];
    std::size_t j = i;
    for (; j > 0 && key(x) < key(sorted[j - 1]); --j) sorted[j] = sorted[j - 1];
    sorted[j] = x;
  }
  std::size_t dropped = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (key(sorted[i]) == key(sorted[i + 1])) {
      sorted[i] |= kDropped;
      ++dropped;
    }
  }
  return dropped;
}

// The first eight bytes of key as a big-endian number, zeros after a shorter key: ordered as
// the keys are, except that equal prefixes leave the order open. Keys in the readable range
// (the body) mostly have eight bytes of it from their start (the key, its quote, a colon and a
// value), which one load reads.
inline std::uint64_t key_prefix(std::string_view key, std::uintptr_t readable_begin,
                                std::uintptr_t readable_end) {
  const char* s = key.data();
  std::size_t n = key.size();
  auto at = reinterpret_cast<std::uintptr_t>(s);
  if (at - readable_begin < readable_end - readable_begin && readable_end - at >= 8) [[likely]] {
    std::uint64_t w;
    std::memcpy(&w, s, 8);
    // The bytes of the key, from a table rather than a branch (key sizes vary without pattern).
    static constexpr std::uint64_t kKept[9] = {0,
                                               0xFF00000000000000,
                                               0xFFFF000000000000,
                                               0xFFFFFF0000000000,
                                               0xFFFFFFFF00000000,
                                               0xFFFFFFFFFF000000,
                                               0xFFFFFFFFFFFF0000,
                                               0xFFFFFFFFFFFFFF00,
                                               0xFFFFFFFFFFFFFFFF};
    return __builtin_bswap64(w) & kKept[std::min<std::size_t>(n, 8)];
  }
  if (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, s, 8);
    return __builtin_bswap64(w);
  }
  if (n >= 4) {
    // The first four bytes and the last four, which overlap unless n is 8.
    std::uint32_t first, last;
    std::memcpy(&first, s, 4);
    std::memcpy(&last, s + n - 4, 4);
    std::uint64_t rest = __builtin_bswap32(last) & ((1ULL << (8 * (n - 4))) - 1);
    return static_cast<std::uint64_t>(__builtin_bswap32(first)) << 32 | rest << (8 * (8 - n));
  }
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i) {
    w |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])) << (56 - 8 * i);
  }
  return w;
}

// The items of open levels: room on the stack first, then on the heap, doubling.
template <class T, std::size_t N>
class Pending {
 public:
  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  T* data() { return data_; }
  std::size_t size() const { return size_; }
  T& push() {
    if (size_ == capacity_) [[unlikely]] {
      grow();
    }
    return data_[size_++];
  }
  T& back() { return data_[size_ - 1]; }
  void shrink_to(std::size_t n) { size_ = n; }

 private:
  [[gnu::noinline]] void grow() {
    std::size_t capacity = capacity_ * 2;
    auto bigger = std::make_unique_for_overwrite<T[]>(capacity);
    std::copy_n(data_, size_, bigger.get());
    heap_ = std::move(bigger);
    data_ = heap_.get();
    capacity_ = capacity;
  }

  alignas(T) std::byte inline_[N * sizeof(T)];
  std::unique_ptr<T[]> heap_;
  T* data_ = reinterpret_cast<T*>(inline_);
  std::size_t size_ = 0;
  std::size_t capacity_ = N;
};

class FastBuilder {
 public:
  FastBuilder(std::string_view in, Arena& arena)
      : e_(in.data() + in.size()), begin_(in.data()), arena_(arena), nodes_(in, arena) {}

  bool run(Value& root) {
    const char* p = begin_;
    Node v;  // the value just completed
    // The innermost open level, kept here rather than read back from levels_ (which holds
    // the ones around it) after every value.
    std::uint32_t top = kRoot;

  value:
    if (!at_token(p)) return false;
    switch (*p) {
      case '{':
        if (!open(true, top)) return false;
        if (!at_token(++p)) return false;
        if (*p == '}') {
          ++p;
          top = levels_.pop();
          v = Nodes::empty_object();
          goto complete;
        }
        goto key;
      case '[':
        if (!open(false, top)) return false;
        if (!at_token(++p)) return false;
        if (*p == ']') {
          ++p;
          top = levels_.pop();
          v = Nodes::empty_list();
          goto complete;
        }
        goto value;
      case '"': {
        std::string_view s;
        p = string(p + 1, s);
        if (!p) return false;
        v = nodes_.string(s);
        goto complete;
      }
      case 't':
        if (e_ - p < 4 || std::memcmp(p, "true", 4) != 0) return false;
        p += 4;
        v = kTrueNode;
        goto complete;
      case 'f':
        if (e_ - p < 5 || std::memcmp(p, "false", 5) != 0) return false;
        p += 5;
        v = kFalseNode;
        goto complete;
      case 'n':
        if (e_ - p < 4 || std::memcmp(p, "null", 4) != 0) return false;
        p += 4;
        v = kNullNode;
        goto complete;
      default: {
        double d;
        p = number(p, d);
        if (!p) return false;
        v = std::bit_cast<Node>(d);
        goto complete;
      }
    }

  key:
    // At the first byte of a key, past any space.
    if (*p != '"') return false;
    p = string(p + 1, members_.push().key);
    if (!p) return false;
    if (p == e_ || *p != ':') [[unlikely]] {
      if (!at_token(p) || *p != ':') return false;
    }
    ++p;
    goto value;

  complete:
    // v goes to the open level, then the next item follows or levels close.
    if (top & 1) {
      members_.back().value = v;
      if (!at_token(p)) return false;
      if (*p == ',') {
        if (!at_token(++p)) return false;
        goto key;
      }
      if (*p != '}') return false;
    } else if (top != kRoot) {
      items_.push() = v;
      if (!at_token(p)) return false;
      if (*p == ',') {
        ++p;
        goto value;
      }
      if (*p != ']') return false;
    } else {
      p = skip_space(p, e_);
      if (p != e_) return false;
      root = Value(nodes_.store(), v);
      return true;
    }
    ++p;
    v = close(top);
    goto complete;
  }

 private:
  // Moves p past any space; false at the end of input.
  [[gnu::always_inline]] bool at_token(const char*& p) const {
    if (p != e_ && static_cast<unsigned char>(*p) > ' ') [[likely]] {
      return true;
    }
    p = skip_space(p, e_);
    return p < e_;
  }

  // Opens a level inside top, which it becomes.
  [[gnu::always_inline]] bool open(bool object, std::uint32_t& top) {
    if (!levels_.push(top)) return false;
    std::size_t base = object ? members_.size() : items_.size();
    top = static_cast<std::uint32_t>(base << 1 | (object ? 1 : 0));
    return true;
  }

  // Moves the items of the innermost level, top, to the arena and returns its value; the level
  // around it becomes top.
  Node close(std::uint32_t& top) {
    std::uint32_t level = top;
    top = levels_.pop();
    std::size_t base = level >> 1;
    if (!(level & 1)) {
      std::size_t n = items_.size() - base;
      Node* items = arena_.allocate<Node>(n);
      copy_items(items_.data() + base, n, items);
      items_.shrink_to(base);
      return nodes_.list(items, n);
    }
    PendingMember* pending = members_.data() + base;
    std::size_t n = members_.size() - base;
    members_.shrink_to(base);
    if (n > kPrefixSortMembers) {
      n = sort_members(pending, n);
      return store_members(pending, n, nodes_, arena_);
    }
    // Sorting numbers: the first bits of each key's prefix over its position, so equal
    // prefixes keep document order. Runs of equal prefixes are then ordered by whole keys,
    // stably, and of equal keys the last is kept.
    auto body_begin = reinterpret_cast<std::uintptr_t>(begin_);
    auto body_end = reinterpret_cast<std::uintptr_t>(e_);
    // A zero before the first ends every insertion: no sorting number is below it.
    std::uint64_t room[kPrefixSortMembers + 1];
    room[0] = 0;
    std::uint64_t* sorted = room + 1;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t x = (key_prefix(pending[i].key, body_begin, body_end) & ~kLowBits) | i;
      std::uint64_t* at = sorted + i;
      for (; at[-1] > x; --at) at[0] = at[-1];
      at[0] = x;
    }
    std::size_t kept = n;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if ((sorted[i] ^ sorted[i + 1]) > kLowBits) continue;
      std::size_t end = i + 1;
      while (end < n && (sorted[i] ^ sorted[end]) <= kLowBits) ++end;
      kept -= order_equal_prefixes(pending, sorted + i, end - i);
      i = end - 1;
    }
    Node* members = arena_.allocate<Node>(2 * kept);
    Node* out = members;
    for (std::size_t i = 0; i < n; ++i) {
      const PendingMember& m = pending[sorted[i] & kPositionMask];
      if (sorted[i] & kDropped) continue;
      out[0] = nodes_.string(m.key);
      out[1] = m.value;
      out += 2;
    }
    return nodes_.object(members, kept);
  }

  // A string from the byte after its opening quote through its closing quote; returns the
  // byte after it, or nullptr when it is not well formed.
  [[gnu::always_inline]] const char* string(const char* p, std::string_view& out) {
    const char* start = p;
    std::uint32_t high = 0;
    bool escaped = false;
    for (;;) {
      p = skip_plain_fast(p, e_, high);
      if (p == e_) return nullptr;
      if (*p == '"') break;
      if (*p != '\\') return nullptr;  // a control byte
      escaped = true;
      p = escape(p + 1);
      if (!p) return nullptr;
    }
    std::string_view raw(start, static_cast<std::size_t>(p - start));
    out = !escaped && high == 0 ? raw : decode_string(raw, escaped, high != 0, arena_);
    return p + 1;
  }

  // The rest of an escape from the byte after its backslash.
  const char* escape(const char* p) {
    if (p == e_) return nullptr;
    if (is_single_escape(*p)) return p + 1;
    if (*p != 'u' || e_ - p < 5) return nullptr;
    for (int i = 1; i <= 4; ++i) {
      if (!text::is_hex_digit(p[i])) return nullptr;
    }
    return p + 5;
  }

  // A number from its first byte; returns the byte after it, or nullptr when it is not well
  // formed or out of range.
  const char* number(const char* start, double& d) {
    if (const char* end = short_number(start, e_, d)) [[likely]] {
      return end;
    }
    return number_rest(start, d);
  }

  // Any other number: its grammar byte by byte, then the exact conversion.
  const char* number_rest(const char* start, double& d) {
    const char* p = start + (*start == '-');
    if (p == e_ || !is_digit(*p)) return nullptr;
    const char* digits_end = skip_digits(p, e_);
    p = *p == '0' ? p + 1 : digits_end;  // a leading zero ends the integer part
    if (p < e_ && *p == '.') {
      ++p;
      if (p == e_ || !is_digit(*p)) return nullptr;
      p = skip_digits(p, e_);
    }
    if (p < e_ && (*p | 0x20) == 'e') {
      ++p;
      if (p < e_ && (*p == '+' || *p == '-')) ++p;
      if (p == e_ || !is_digit(*p)) return nullptr;
      p = skip_digits(p, e_);
    }
    bool overflow;
    to_double(start, p, d, overflow);
    return overflow ? nullptr : p;
  }

  const char* e_;
  const char* begin_;
  Arena& arena_;
  Nodes nodes_;
  // A level: where its items start on the pending stack of its kind, times two, plus one for an
  // object. kRoot stands for the document's top, outside every list and object.
  static constexpr std::uint32_t kRoot = ~std::uint32_t{1};
  // The open levels around the innermost one, outermost first (kRoot when any is open).
  Levels levels_;
  Pending<Node, 64> items_;
  Pending<PendingMember, 48> members_;
};

}  // namespace

bool fast_build(std::string_view in, Arena& arena, Value& root) {
  return FastBuilder(in, arena).run(root);
}

}  // namespace jr::json::detail
