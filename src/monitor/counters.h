#pragma once
// What the monitoring core has done since the start: the sampler's store step and the alert
// channels count into these, and anyone may read them. None of them is held for long: the
// samples are atomics, and the alerts' lock covers one map update or one copy.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/mutex.h"

namespace corvane::monitor {

// Counted by the sampler's store step (SampleWriter).
struct SampleCounters {
  std::atomic<uint64_t> stored{0};  // rows that went into the history
  std::atomic<uint64_t> errors{0};  // store steps that failed (the sample waits or is refused)
};

struct AlertCount {
  std::string kind;
  std::string channel;
  bool delivered = false;
  uint64_t count = 0;
};

// The messages the channels tried to send, by kind, channel and outcome; kept by the notifier.
class AlertCounts {
 public:
  // One message that a channel tried to send: `kind` is the message's event name ("offline",
  // "low_tps", ...), `channel` the channel ("dingtalk").
  void count(std::string_view kind, std::string_view channel, bool delivered);

  // Every count so far, ordered by kind, channel and outcome (failures first).
  [[nodiscard]] std::vector<AlertCount> read() const;

 private:
  using Key = std::tuple<std::string, std::string, bool>;
  mutable Mutex mutex_;
  std::map<Key, uint64_t, std::less<>> counts_ GUARDED_BY(mutex_);
};

}  // namespace corvane::monitor
