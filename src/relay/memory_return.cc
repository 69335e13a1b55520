/*
 * Fixes two allocator thresholds, then starts a thread that periodically weighs unused heap
 * against heap in use and trims it.
 */
#include "relay/memory_return.h"

#include <malloc.h>

#include <condition_variable>
#include <mutex>

namespace jr::relay {

MemoryReturner::MemoryReturner() {
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapBytes));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeepTopBytes));
  thread_ = std::jthread([](const std::stop_token& stop) { run(stop); });
}

void MemoryReturner::run(const std::stop_token& stop) {
  // Guards no shared data; the timed wait needs a lock.
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  while (!wake.wait_for(lock, stop, kTrimPeriod, [] { return false; })) {
    struct mallinfo2 m = ::mallinfo2();
    const std::size_t in_use = m.uordblks;
    const std::size_t unused = m.fordblks;
    // 40 MiB unused is trimmed with 30 MiB in use, but kept with 50.
    if (unused > kTrimAboveBytes && unused > in_use) ::malloc_trim(0);
  }
}

}  // namespace jr::relay
