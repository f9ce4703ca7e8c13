#include "web/request_counts.h"

#include <algorithm>

namespace corvane::web {
namespace {

// Threads take the shards in turn as they first count.
size_t shardOfThisThread(size_t shards) {
  static std::atomic<size_t> next{0};
  thread_local const size_t shard = next.fetch_add(1, std::memory_order_relaxed) % shards;
  return shard;
}

}  // namespace

void RequestCounts::add(size_t route, unsigned status) const {
  if (status == 0 || route >= kRoutes) return;
  const auto* found = std::lower_bound(kStatuses.begin(), kStatuses.end(), status);
  const size_t slot = found != kStatuses.end() && *found == status
                          ? static_cast<size_t>(found - kStatuses.begin())
                          : kSlots - 1;
  shards_[shardOfThisThread(kShards)].counts[route * kSlots + slot].fetch_add(
      1, std::memory_order_relaxed);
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
