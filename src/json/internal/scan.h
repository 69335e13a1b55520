// Byte scanning shared by both decoding passes: whitespace and the fast skip over plain string
// bytes, eight at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jr::json::detail {

static_assert(std::endian::native == std::endian::little, "word scans read the first byte low");

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline const char* skip_space(const char* p, const char* e) {
  while (p < e && static_cast<unsigned char>(*p) <= ' ' && is_space(*p)) ++p;
  return p;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether c stands after a backslash for one character by itself: " \ / b f n r t.
inline bool is_single_escape(char c) {
  switch (c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    default:
      return false;
  }
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// A mask whose lowest set bit marks the first byte of w that is a double quote, a backslash
// or below 0x20 (bits above the lowest may be spurious); zero when there is none.
inline std::uint64_t special_bytes(std::uint64_t w) {
  std::uint64_t q = w ^ (kOnes * '"');
  std::uint64_t b = w ^ (kOnes * '\\');
  std::uint64_t zq = (q - kOnes) & ~q;
  std::uint64_t zb = (b - kOnes) & ~b;
  std::uint64_t ctl = (w - kOnes * 0x20) & ~w;
  return (zq | zb | ctl) & kHighs;
}

// The first byte at or after p that is a double quote, a backslash or below 0x20, or e; that
// byte goes to stop (taken from the word in hand, not loaded again). high collects the bytes
// passed over, so (high & kHighs) tells whether any was non-ASCII.
inline const char* skip_plain(const char* p, const char* e, std::uint64_t& high,
                              unsigned char& stop) {
  while (e - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::uint64_t m = special_bytes(w);
    if (m != 0) {
      int n = std::countr_zero(m) / 8;
      high |= n == 0 ? 0 : (w & (~0ULL >> (64 - 8 * n)));
      stop = static_cast<unsigned char>(w >> (8 * n));
      return p + n;
    }
    high |= w;
    p += 8;
  }
  while (p < e) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) {
      stop = c;
      return p;
    }
    high |= c;
    ++p;
  }
  return p;
}

// The number of leading ASCII digits among the eight bytes of w (first byte lowest).
inline int leading_digits(std::uint64_t w) {
  // A byte is a digit when its high nibble is 3, and still 3 after adding 6. The carry out of
  // a byte from 0xFA up only disturbs the bytes after it, past the first non-digit.
  constexpr std::uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ULL;
  std::uint64_t x = (w & kHighNibbles) ^ (kOnes * 0x30);
  std::uint64_t y = ((w + kOnes * 0x06) & kHighNibbles) ^ (kOnes * 0x30);
  std::uint64_t z = x | y;
  std::uint64_t nonzero = (((z & ~kHighs) + ~kHighs) | z) & kHighs;
  return nonzero == 0 ? 8 : std::countr_zero(nonzero) / 8;
}

// 0x80 in each byte of z that is not zero, exactly (no carries between bytes).
inline std::uint64_t nonzero_bytes(std::uint64_t z) {
  return (((z & ~kHighs) + ~kHighs) | z) & kHighs;
}

// Bits 0 to 15 tell which of the 16 bytes from p are not ASCII digits; bits 16 up are set.
// Exact for the bytes of a run of digits that starts at p or after a byte below 0xFA (and
// with SSE2, for every byte).
inline std::uint32_t non_digit_mask16(const char* p) {
#if defined(__SSE2__)
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i x = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(9)), x);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(digit)) ^ 0xFFFFFFFFu;
#else
  constexpr std::uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ULL;
  constexpr std::uint64_t kGather = 0x0102040810204080ULL;  // byte i's low bit to bit 56 + i
  auto mask8 = [](std::uint64_t w) {
    std::uint64_t x = (w & kHighNibbles) ^ (kOnes * 0x30);
    std::uint64_t y = ((w + kOnes * 0x06) & kHighNibbles) ^ (kOnes * 0x30);
    return static_cast<std::uint32_t>(((nonzero_bytes(x | y) >> 7) * kGather) >> 56);
  };
  std::uint64_t w0, w1;
  std::memcpy(&w0, p, 8);
  std::memcpy(&w1, p + 8, 8);
  return mask8(w0) | mask8(w1) << 8 | 0xFFFF0000u;
#endif
}

// The first byte at or after p that is not a digit, or e.
inline const char* skip_digits(const char* p, const char* e) {
  while (e - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    int n = leading_digits(w);
    p += n;
    if (n < 8) return p;
  }
  while (p < e && is_digit(*p)) ++p;
  return p;
}

// The value of eight ASCII digits (first byte most significant); bytes 0x00 count as zeros.
inline std::uint64_t eight_digits(std::uint64_t w) {
  w = (w & 0x0F0F0F0F0F0F0F0FULL) * 2561 >> 8;
  w = (w & 0x00FF00FF00FF00FFULL) * 6553601 >> 16;
  return (w & 0x0000FFFF0000FFFFULL) * 42949672960001ULL >> 32;
}

}  // namespace jr::json::detail
