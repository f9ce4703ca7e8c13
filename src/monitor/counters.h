#pragma once
// What the monitoring core has done since the start: the sampler's store step and the alert
// channels count into these, and anyone may read them. None of them is held for long: the
// samples are atomics, and the alerts' lock covers one map update or one copy.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::monitor {

struct SampleCounters {
  std::atomic<uint64_t> stored{0};  // rows that went into the history
  std::atomic<uint64_t> errors{0};  // store steps that failed (the sample waits or is refused)
};

// The process's sample counters.
inline SampleCounters& sampleCounters() {
  static SampleCounters c;
  return c;
}

// One message that a channel tried to send: `kind` is the message's kind as the channel names it
// (the robot's msgtype), `channel` the channel ("dingtalk").
void countAlert(std::string_view kind, std::string_view channel, bool delivered);

struct AlertCount {
  std::string kind;
  std::string channel;
  bool delivered = false;
  uint64_t count = 0;
};

// Every count so far, ordered by kind, channel and outcome (failures first).
std::vector<AlertCount> alertCounts();

}  // namespace corvane::monitor
