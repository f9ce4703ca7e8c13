#pragma once
// The incident recorder: from each sampler run it follows the episodes in which the server is
// down or lagging, and hands each one to the store (store/incidents.h) as it begins, changes and
// ends: its kind, its start (the last good answer before it), its end (the first good answer
// after it), the worst TPS in it, who was online when it began, and what became of its alert.
//
// The kinds are the rows of kIncidentKinds: a kind is its name, the alert that announces it,
// whether its rule is on, and how one run weighs it.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "config/config.h"
#include "monitor/live_status.h"
#include "monitor/notify/message.h"
#include "store/incidents.h"

namespace corvane::monitor {

// What one run saw: the copy of the live status it weighed, and whether it stores the server as
// offline (down, or silent for too long).
struct IncidentRun {
  clock::TimePoint now;
  const LiveStatus& status;
  bool offline = false;
  // The alerts this run sent (not reminders), and those it held back in a quiet time, with why:
  // the offline or low-TPS rule's and the lag rule's, one each at most.
  std::array<Alert, 2> sent{};
  std::array<Alert, 2> held{};
  bool heldByMute = false;  // the quiet time was a mute, not a maintenance window
};

// How one run weighs a kind: it begins (or goes on), it is over, or this run cannot tell.
enum class Condition { Holds, Clears, Unknown };

// The TPS below which a dip is an incident: the low-TPS threshold while that rule is on, 15 while
// it is off; and the reading at which it is over (the rule's recoverAt).
inline constexpr double kLagTps = 15.0;
double lowTpsLimit(const config::EnabledTypeConfig& rules);
double lowTpsRecovery(const config::EnabledTypeConfig& rules);

struct IncidentKind {
  std::string_view name;
  Alert alert;  // the alert that announces an incident of this kind
  bool (*ruleOn)(const config::EnabledTypeConfig& rules);
  Condition (*weigh)(const IncidentRun& run, const config::EnabledTypeConfig& rules);
  bool fromLastAnswer;  // it began at the server's last answer, not at the run that saw it
};

Condition weighOffline(const IncidentRun& run, const config::EnabledTypeConfig& rules);
Condition weighLowTps(const IncidentRun& run, const config::EnabledTypeConfig& rules);
// Slow ticks: the MSPT above the lag rule's `mspt` (its default of 50 while the rule is off),
// over at its recoverAt; a run without an MSPT reading cannot tell.
Condition weighSlowTicks(const IncidentRun& run, const config::EnabledTypeConfig& rules);

inline constexpr std::array kIncidentKinds{
    IncidentKind{"offline", Alert::Offline,
                 [](const config::EnabledTypeConfig& r) { return r.Offline; }, weighOffline, true},
    IncidentKind{"low_tps", Alert::LowTps,
                 [](const config::EnabledTypeConfig& r) { return r.LowTps.Enabled; }, weighLowTps,
                 false},
    IncidentKind{"lag", Alert::Lag, [](const config::EnabledTypeConfig& r) { return r.Lag.Enabled; },
                 weighSlowTicks, false},
};

// What became of an incident's alert, as stored: "sent"; held back by "maintenance" or "mute";
// "tuning" while its rule waits (offlineAfter, lowTps.for) or when it ended before the alert was
// due; "off" when its rule is off.
inline constexpr std::string_view kAlertSent = "sent";
inline constexpr std::string_view kAlertMaintenance = "maintenance";
inline constexpr std::string_view kAlertMute = "mute";
inline constexpr std::string_view kAlertTuning = "tuning";
inline constexpr std::string_view kAlertOff = "off";

// The stored wall-clock seconds of a time: by the host's local clock, as samples are stored.
int64_t localWallSeconds(clock::TimePoint t);

class IncidentRecorder {
 public:
  // `wallSeconds` gives the stored time of a run's time (another one for a fold of stored rows,
  // whose times already are wall-clock seconds).
  explicit IncidentRecorder(config::EnabledTypeConfig rules,
                            int64_t (*wallSeconds)(clock::TimePoint) = localWallSeconds)
      : rules_(rules), wallSeconds_(wallSeconds) {}

  // Moves every kind's episode on by one run.
  void observe(const IncidentRun& run);

  // Ends every open episode at `at`: nothing was watched after it.
  void stop(clock::TimePoint at);

  // Hands every incident that changed since it was last stored to `save`, oldest first; one that
  // `save` fails stays for the next flush (ended ones at most kUnsavedLimit, the oldest dropped).
  void flush(const std::function<Status(store::Incident&)>& save);

  // The episodes open now, one per kind (none where the kind is clear).
  [[nodiscard]] std::vector<store::Incident> open() const;

  static constexpr size_t kUnsavedLimit = 100;

 private:
  struct Episode {
    store::Incident incident;
    clock::TimePoint began;
    bool unsaved = true;
  };
  // The episode `run` opens for `kind`, with who was online then.
  [[nodiscard]] Episode begin(const IncidentKind& kind, const IncidentRun& run) const;
  void end(std::optional<Episode>& episode, clock::TimePoint at);

  const config::EnabledTypeConfig rules_;
  int64_t (*const wallSeconds_)(clock::TimePoint);
  std::array<std::optional<Episode>, kIncidentKinds.size()> open_;
  std::vector<store::Incident> ended_;  // ended, not yet stored
  // Who was online at the last run that read the player list.
  int64_t players_ = 0;
  std::string playerList_;
};

}  // namespace corvane::monitor
