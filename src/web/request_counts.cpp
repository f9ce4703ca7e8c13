#include "web/request_counts.h"

#include <algorithm>

namespace corvane::web {
void RequestCounts::add(size_t route, unsigned status) const {
  if (status == 0 || route >= kRoutes) return;
  const auto* found = std::lower_bound(kStatuses.begin(), kStatuses.end(), status);
  const size_t slot = found != kStatuses.end() && *found == status
                          ? static_cast<size_t>(found - kStatuses.begin())
                          : kSlots - 1;
  shards_[shardOfThisThread()].counts[route * kSlots + slot].fetch_add(1,
                                                                       std::memory_order_relaxed);
}

size_t RequestCounts::shardOfThisThread() const {
  // Threads take the shards in turn as they first count, and keep theirs: the one a thread was
  // given by the first counts it counted into stands for any counts, as shards are only places.
  thread_local const size_t kShard = nextShard_.fetch_add(1, std::memory_order_relaxed) % kShards;
  return kShard;
}

std::vector<RequestCounts::Count> RequestCounts::read() const {
  std::vector<Count> out;
  for (size_t route = 0; route < kRoutes; ++route) {
    for (size_t slot = 0; slot < kSlots; ++slot) {
      uint64_t sum = 0;
      for (const Shard& shard : shards_) {
        sum += shard.counts[route * kSlots + slot].load(std::memory_order_relaxed);
      }
      if (sum == 0) continue;
      out.push_back({route, slot < kStatuses.size() ? kStatuses[slot] : 0u, sum});
    }
  }
  return out;
}

}  // namespace corvane::web
