// The skip over plain string bytes, many at a time: SSE2 sixteen bytes at a time (always there
// on x86-64), and for long strings a wide scan chosen once from the CPU (AVX2 when it has it).
// Every variant stops at the same byte and reports the same bytes passed over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/internal/scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jr::json::detail {

// Where a wide scan stopped: at the first double quote, backslash or byte below 0x20 at or
// after its start, or with fewer than sixteen bytes left. high is nonzero when a byte passed
// over is 0x80 or above.
struct PlainRun {
  const char* stop;
  std::uint32_t high;
};

// A wide scan from p, at most up to e.
using WideScan = PlainRun (*)(const char* p, const char* e);

PlainRun wide_scan_sse2(const char* p, const char* e);
PlainRun wide_scan_avx2(const char* p, const char* e);  // only where the CPU has AVX2
// The wide scan for this CPU, chosen on first use; the choice never changes.
WideScan wide_scan();

// Whether this CPU has AVX2 (and POPCNT and PCLMULQDQ), found on first use.
bool cpu_has_avx2();

#if defined(__SSE2__)
// Bit i: byte i of x is a double quote, a backslash or below 0x20.
inline std::uint32_t special_mask16(__m128i x) {
  __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
}
#endif

// The first special byte at or after p, or e. high collects whether a byte passed over is
// 0x80 or above. Strings mostly end within the first sixteen bytes; longer runs go to the wide
// scan.
[[gnu::always_inline]] inline const char* skip_plain_fast(const char* p, const char* e,
                                                          std::uint32_t& high) {
#if defined(__SSE2__)
  if (e - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    std::uint32_t special = special_mask16(x);
    auto top = static_cast<std::uint32_t>(_mm_movemask_epi8(x));
    if (special != 0) {
      high |= top & ((special & -special) - 1);
      return p + __builtin_ctz(special);
    }
    high |= top;
    PlainRun run = wide_scan()(p + 16, e);
    high |= run.high;
    p = run.stop;  // a special byte, which the word scan below stops at at once, or the tail
  }
#endif
  std::uint64_t word_high = 0;
  unsigned char stop;
  p = skip_plain(p, e, word_high, stop);
  high |= (word_high & kHighs) != 0;
  return p;
}

}  // namespace jr::json::detail
