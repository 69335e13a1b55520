// Decodes the input both ways: in one pass, and by validation then building. The one-pass
// decoder gives up exactly on the inputs the exact path rejects, and builds the same document
// (kinds, number bits, string bytes, member order) for the rest; decode() answers as the exact
// path does, error texts included. The wide string scans agree with each other, and the arena
// estimate covers the node arrays of every valid input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/internal/decoding.h"
#include "json/internal/fast.h"
#include "json/internal/string_scan.h"
#include "json/internal/validate.h"
#include "json/value.h"

namespace {

namespace detail = jr::json::detail;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_wide_scans(std::string_view in) {
  if (!detail::cpu_has_avx2()) return;
  const char* e = in.data() + in.size();
  for (const char* p = in.data(); p < e; p += 7) {
    detail::PlainRun a = detail::wide_scan_sse2(p, e);
    detail::PlainRun b = detail::wide_scan_avx2(p, e);
    check(a.stop == b.stop && (a.high != 0) == (b.high != 0));
  }
}

// Both ways agree on body, and decode() answers as the exact path.
void check_agreement(std::string_view body) {
  auto exact = detail::Decoding::exact(body);
  auto fast = detail::Decoding::fast(body);
  check(fast.has_value() == exact.ok());
  if (fast) check(detail::identical(fast->root(), exact->root()));

  auto chosen = jr::json::decode(body);
  check(chosen.ok() == exact.ok());
  if (chosen) {
    check(detail::identical(chosen->root(), exact->root()));
  } else {
    check(chosen.error().text == exact.error().text);
  }

  detail::Shape shape;
  if (detail::validate(body, shape)) {
    check(detail::arena_estimate(body) >=
          (shape.list_items + 2 * shape.members) * sizeof(detail::Node));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  check_agreement(body);
  // With room after every token, the paths that read whole windows take part too.
  check_agreement(std::string(body) + std::string(32, ' '));
  check_wide_scans(body);
  return 0;
}
