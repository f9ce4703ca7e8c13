#pragma once
// What the web front has done since the start, besides the router's request counts: plain
// atomics that the handlers count into and that anyone may read without a lock. The process
// keeps one, built at its start beside the router; the metrics read it.

#include <atomic>
#include <cstdint>

namespace corvane::web {

struct WebCounters {
  std::atomic<int64_t> feedConnections{0};  // WebSocket feeds open now, handshake done
};

// Counts one open feed connection in `counters` for as long as it lives.
class OpenFeedConnection {
 public:
  explicit OpenFeedConnection(WebCounters& counters) : counters_(counters) {
    counters_.feedConnections.fetch_add(1, std::memory_order_relaxed);
  }
  ~OpenFeedConnection() { counters_.feedConnections.fetch_sub(1, std::memory_order_relaxed); }
  OpenFeedConnection(const OpenFeedConnection&) = delete;
  OpenFeedConnection& operator=(const OpenFeedConnection&) = delete;

 private:
  WebCounters& counters_;
};

}  // namespace corvane::web
