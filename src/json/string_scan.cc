/*
 * Steps over plain string bytes in whole blocks and reports where it stopped and whether a byte
 * passed over was non-ASCII. A scan may stop at an ordinary byte when fewer than sixteen are left,
 * so the caller finishes the tail itself. The CPU check runs once and decides which scan callers
 * get.
 */
#include "json/internal/string_scan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace jr::json::detail {

PlainRun wide_scan_sse2(const char* p, const char* e) {
  std::uint32_t high = 0;
#if defined(__SSE2__)
  while (e - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    std::uint32_t special = special_mask16(x);
    auto top = static_cast<std::uint32_t>(_mm_movemask_epi8(x));
    if (special != 0) {
      // Keeps only the bits below the lowest set one: special 0b101000 gives 0b111, so bytes 0 to
      // 2 count and the stop byte does not.
      high |= top & ((special & -special) - 1);
      return {p + __builtin_ctz(special), high};
    }
    high |= top;
    p += 16;
  }
#endif
  return {p, high};
}

#if defined(__x86_64__)
// The attribute enables AVX2 for this function alone; calling it on a CPU without AVX2 would
// fault.
[[gnu::target("avx2")]] PlainRun wide_scan_avx2(const char* p, const char* e) {
  std::uint32_t high = 0;
  while (e - p >= 32) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i quote = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('"'));
    __m256i backslash = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\\'));
    // The minimum is unsigned, so bytes from 0x80 up do not pass for control bytes.
    __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(0x1F)), x);
    auto special = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(quote, backslash), control)));
    auto top = static_cast<std::uint32_t>(_mm256_movemask_epi8(x));
    if (special != 0) {
      high |= top & ((special & -special) - 1);
      return {p + __builtin_ctz(special), high};
    }
    high |= top;
    p += 32;
  }
  // The last sixteen-byte step the SSE2 scan would take, so both stop in the same place.
  PlainRun rest = wide_scan_sse2(p, e);
  return {rest.stop, high | rest.high};
}
#else
PlainRun wide_scan_avx2(const char* p, const char* e) { return wide_scan_sse2(p, e); }
#endif

bool cpu_has_avx2() {
#if defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                          __builtin_cpu_supports("pclmul");
  return has;
#else
  return false;
#endif
}

WideScan wide_scan() {
  // Initialization of a local static is thread-safe, so concurrent first calls agree.
  static const WideScan chosen = cpu_has_avx2() ? &wide_scan_avx2 : &wide_scan_sse2;
  return chosen;
}

}  // namespace jr::json::detail
