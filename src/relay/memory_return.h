// Giving memory back to the system after a burst. The allocator keeps what requests freed in
// its arenas for reuse, so after a burst of large requests (1 MiB bodies, heads of many fields)
// the process would stay at its peak size for good. Two settings and a thread bound that:
// - allocations of kMmapBytes or more (a 10 MiB answer head and its copies) get pages of their
//   own, which go back at once when freed; the allocator would otherwise raise this bound up
//   to 32 MiB as it sees large blocks freed, and keep them;
// - free memory above kKeepTopBytes at the end of an arena goes back when it is freed (the
//   allocator would otherwise raise this to twice the largest block freed);
// - the free memory inside the arenas is handed back by a thread of its own, which looks once a
//   second: when more than kTrimAboveBytes are unused and more unused than in use (the burst
//   is over). Steady load keeps its memory for reuse.
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <thread>

namespace jr::relay {

inline constexpr std::size_t kMmapBytes = 4 << 20;
inline constexpr std::size_t kKeepTopBytes = 4 << 20;
inline constexpr std::size_t kTrimAboveBytes = 32 << 20;
inline constexpr std::chrono::seconds kTrimPeriod{1};

class MemoryReturner {
 public:
  // Applies the two allocator settings and starts the thread.
  MemoryReturner();
  MemoryReturner(const MemoryReturner&) = delete;
  MemoryReturner& operator=(const MemoryReturner&) = delete;

 private:
  static void run(const std::stop_token& stop);
  std::jthread thread_;
};

}  // namespace jr::relay
