#pragma once
// The figures of the standard process_* series, read from /proc for this process.

#include <optional>

namespace corvane::metrics {

struct ProcessStats {
  double cpuSeconds = 0;  // user and system time
  double residentBytes = 0;
  double virtualBytes = 0;
  double startTimeSeconds = 0;  // since the Unix epoch
  double openFds = 0;
  double maxFds = 0;  // the soft descriptor limit
};

// None when /proc cannot be read (a figure missing there leaves the whole reading out).
std::optional<ProcessStats> readProcessStats();

}  // namespace corvane::metrics
