#include "common/memory_return.h"

#include <malloc.h>

namespace corvane {

void tuneAllocator() {
  // main calls this before it starts a thread.
  // NOLINTBEGIN(concurrency-mt-unsafe)
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  mallopt(M_ARENA_MAX, 2);
  // NOLINTEND(concurrency-mt-unsafe)
}

void returnFreeMemory() { malloc_trim(0); }

}  // namespace corvane
