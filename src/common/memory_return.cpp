#include "common/memory_return.h"

#include <malloc.h>

#include <thread>

namespace corvane {

void tuneAllocator() {
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  mallopt(M_ARENA_MAX, 2);
}

void startMemoryReturn(std::chrono::seconds interval) {
  // The process has no shutdown path, so the thread lives as long as it does.
  std::thread([interval] {
    for (;;) {
      std::this_thread::sleep_for(interval);
      malloc_trim(0);
    }
  }).detach();
}

}  // namespace corvane
