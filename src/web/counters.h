#pragma once
// What the web front has done since the start, besides the router's request counts: plain
// atomics that the handlers count into and that anyone may read without a lock.

#include <atomic>
#include <cstdint>

namespace corvane::web {

struct WebCounters {
  std::atomic<int64_t> feedConnections{0};  // WebSocket feeds open now, handshake done
};

// The process's counters.
inline WebCounters& counters() {
  static WebCounters c;
  return c;
}

// Counts one open feed connection for as long as it lives.
class OpenFeedConnection {
 public:
  OpenFeedConnection() { counters().feedConnections.fetch_add(1, std::memory_order_relaxed); }
  ~OpenFeedConnection() { counters().feedConnections.fetch_sub(1, std::memory_order_relaxed); }
  OpenFeedConnection(const OpenFeedConnection&) = delete;
  OpenFeedConnection& operator=(const OpenFeedConnection&) = delete;
};

}  // namespace corvane::web
