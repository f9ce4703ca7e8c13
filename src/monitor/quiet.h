#pragma once
// Quiet times, in which the offline and low-TPS alerts and their reminders are held back: the
// weekly maintenance windows of warn.maintenance, and a mute set from the host's shell
// (corvane mute), which is kept in a file of data/ so that it outlasts a restart.

#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/mutex.h"
#include "common/result.h"
#include "config/maintenance.h"

namespace corvane::monitor {

// Where the mute is kept: the time it ends, in seconds since the Unix epoch.
inline constexpr const char* kMutePath = "data/mute";

// The longest mute: a year.
inline constexpr std::chrono::seconds kLongestMute{int64_t{366} * 24 * 3600};

class Quiet {
 public:
  // Reads the mute kept in `muteFile`: one still running holds ("[INFO] Alerts stay muted until
  // <time> (data/mute)"); one that has run out is forgotten; a file that holds no mute is logged
  // and left alone.
  Quiet(std::vector<config::MaintenanceWindow> windows, std::string muteFile,
        clock::TimePoint now = std::chrono::system_clock::now());

  // Why alerts are held back at `now`: "muted until 2027-01-03 22:00:00" or
  // "maintenance window \"03:00-03:15\""; nothing when they are not.
  [[nodiscard]] std::optional<std::string> reason(clock::TimePoint now) const;

  // Mutes until `until`, in place of any mute, and keeps it in the file. A mute that cannot be
  // kept is not set.
  Status mute(clock::TimePoint until);
  // Ends the mute and removes its file; gives whether a mute was running at `now`.
  Result<bool> unmute(clock::TimePoint now);

  // The end of the mute running at `now`.
  [[nodiscard]] std::optional<clock::TimePoint> mutedUntil(clock::TimePoint now) const;
  // The first maintenance window that holds `now`, in the host's local time.
  [[nodiscard]] const config::MaintenanceWindow* windowAt(clock::TimePoint now) const;
  [[nodiscard]] const std::vector<config::MaintenanceWindow>& windows() const { return windows_; }

 private:
  const std::vector<config::MaintenanceWindow> windows_;
  const std::string muteFile_;
  mutable Mutex mutex_;  // the mute: set from the control socket, read by sampler runs
  std::optional<clock::TimePoint> mutedUntil_ GUARDED_BY(mutex_);
};

}  // namespace corvane::monitor
