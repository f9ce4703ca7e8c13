#pragma once
// Requests answered, by the route that answered and the status code. The front answers hundreds
// of thousands of requests a second on several event loops, so each thread counts into a shard
// of its own (no cache line shared on the way); a reading sums the shards.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::web {

class RequestCounts {
 public:
  // Route 0 is the router's own answers (redirects, refusals); route i is the i-th registered.
  static constexpr size_t kRoutes = 8;

  // Counts one answer with `status`. Nothing is counted for status 0 (no answer was given) or a
  // route beyond kRoutes; a status no table entry holds counts as 0 in readings.
  void add(size_t route, unsigned status) const;

  struct Count {
    size_t route = 0;
    unsigned status = 0;  // 0: a status outside the table
    uint64_t count = 0;
    bool operator==(const Count&) const = default;
  };
  // The counts that are not zero, by route, then status (any other status last).
  std::vector<Count> read() const;

 private:
  // Every status an HTTP server commonly gives; the last slot takes any other.
  static constexpr std::array<unsigned short, 36> kStatuses = {
      100, 101, 200, 201, 204, 206, 301, 302, 303, 304, 307, 308, 400, 401, 403, 404, 405, 406,
      408, 409, 411, 412, 413, 414, 415, 416, 417, 426, 429, 431, 500, 501, 502, 503, 504, 505};
  static constexpr size_t kSlots = kStatuses.size() + 1;
  static constexpr size_t kShards = 8;

  struct alignas(64) Shard {
    std::array<std::atomic<uint64_t>, kRoutes * kSlots> counts{};
  };
  // The shard the calling thread counts into.
  size_t shardOfThisThread() const;

  mutable std::array<Shard, kShards> shards_;
  mutable std::atomic<size_t> nextShard_{0};
};

}  // namespace corvane::web
