#pragma once
// The sampler: every 10 seconds it stores one sample of the live status and weighs the offline
// and low-TPS alert rules against the alert state `warnLevel`, and the lag rule against its own
// episode, so that each condition is announced once when it begins and once when it ends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/mutex.h"
#include "config/config.h"
#include "monitor/counters.h"
#include "monitor/incident_recorder.h"
#include "monitor/live_status.h"
#include "monitor/notify/message.h"
#include "monitor/notify/notifier.h"
#include "monitor/quiet.h"
#include "store/history_store.h"
#include "store/recent_samples.h"
#include "store/store_file.h"

namespace corvane::monitor {

// The alert state: which announced condition is open. The values are those the state has
// always had, so a level written as a number reads the same.
enum class WarnLevel : int64_t {
  Normal = 0,    // no announced condition is open
  Warning = 1,   // a low-TPS alert is out, its recovery is not
  Critical = 2,  // an offline alert is out, its recovery is not
};

inline constexpr int64_t kSampleIntervalSeconds = 10;

// What the alert rules and their messages read of the configuration.
struct AlertSettings {
  config::EnabledTypeConfig rules;  // warn.enabledType
  std::string server;               // server_info.name
  std::string style = "classic";    // warn.style
  std::string language = "zh";      // warn.language
  bool announceStart = true;        // warn.announceStart
  int64_t repeatSeconds = 0;        // warn.repeatEvery in seconds; 0 for no reminders
};

AlertSettings alertSettingsFrom(const config::ConfigData& config);

// The log line of a sample that could not be stored, before the error text.
inline constexpr std::string_view kInsertFailure = "[ERROR] Failed to insert data into database:] ";

// The sampler's store step: its own writer connection to the history, the watch on the history
// file, the samples that wait for a database that refused them for a while, and the window of
// recent samples that every stored row goes to. Runs that overlap store one after another, each
// sample once, in the order the runs reach the store.
class SampleWriter {
 public:
  // A day of samples at one every 10 seconds.
  static constexpr size_t kDefaultWaitingLimit = 8640;

  // `db` should be a handle of one connection. At most `waitingLimit` samples wait. Each store
  // counts into `counters`, which must outlive the writer.
  SampleWriter(store::Database db, std::shared_ptr<store::RecentSamples> recent,
               SampleCounters& counters, size_t waitingLimit = kDefaultWaitingLimit);

  // The database check of each run.
  Status ping();

  // Stores `sample` after the samples still waiting, oldest first, in one transaction, in the
  // file now at the handle's path (store/store_file.h: a file removed or replaced is taken
  // up, and one that cannot be prepared is a failure that may pass). A failure
  // that may pass (busy, locked, a full disk, ...) keeps them all waiting for the next store that
  // succeeds, and is the result. Otherwise a sample refused for good (its time already stored) is
  // lost: the result is the new sample's refusal, and the writer logs the refusal of a waiting
  // one itself, on the insert failure line. When more than the limit would wait, the oldest is
  // dropped and logged. The rows stored are counted, and so is a store whose result is an error.
  Status store(store::Sample sample);

  // Stores `incident` through the same connection (store/incidents.h).
  Status record(store::Incident& incident);

  // How many samples wait.
  [[nodiscard]] size_t waiting() const;

 private:
  store::Database db_;
  store::HistoryWatch watch_ GUARDED_BY(mutex_);
  std::shared_ptr<store::RecentSamples> recent_;
  SampleCounters& counters_;
  const size_t waitingLimit_;
  mutable Mutex mutex_;  // one store at a time
  std::vector<store::Sample> waiting_ GUARDED_BY(mutex_);
};

// How long the server may answer no poll before the runs store it as offline, however often it
// logs in: three poll intervals, so that a reconnect (its pause and login) and a slow answer
// pass unseen, while a server that logs in and never answers is stored as the outage it is.
inline constexpr std::chrono::seconds kSilenceLimit{15};

// Whether the server has answered no poll for kSilenceLimit up to `now`; before its first answer,
// counted from `watchingSince` (the sampler's first run).
bool silent(const LiveStatus& status, clock::TimePoint now, clock::TimePoint watchingSince);

// The sample a run stores for `status`, its time left empty for the run to set. Offline, or
// `silent`: an offline row (TPS 0, no players). Online: the full row once this connection has
// answered with the player list and the TPS is read or known to be unknown; none before that (a
// reconnect that has not answered yet), so that no row carries a reading of an earlier connection
// or counts that were never read.
std::optional<store::Sample> sampleRow(const LiveStatus& status, bool silent);

struct Transition {
  WarnLevel next = WarnLevel::Normal;
  Alert alert = Alert::None;
};

// Whether a condition has lasted as long as its rule asks (offlineAfter, lowTps.for).
struct Held {
  bool offline = true;
  bool lowTps = true;
};

// The transition table: the first rule of `state` whose condition holds. The low-TPS rule weighs
// only a TPS reading: it neither fires nor recovers without one, and recovers at recoverAt (the
// threshold when not set). An offline alert recovers only once the server has answered a poll.
Transition nextWarnLevel(WarnLevel state, const LiveStatus& status,
                         const config::EnabledTypeConfig& rules, Held held = {});

// The clocks of the conditions, kept beside warnLevel under the same lock.
struct Episodes {
  std::optional<clock::TimePoint> offlineSince;  // the first offline run of this outage
  std::optional<clock::TimePoint> lowSince;      // the first run of this dip below the threshold
  std::optional<clock::TimePoint> alertSince;    // when the announced condition began
  std::optional<double> lastTps;                 // the latest reading, kept over an outage
  std::optional<clock::TimePoint> remindedAt;    // the open alert's last announcement or reminder
  std::string heldBack;  // why the alert now due was held back, as last logged
};

// What one run's weighing gives: the announcement, and the line that says why an alert or a
// reminder was held back.
struct Weighing {
  notify::AlertFacts facts;  // alert None when nothing goes out
  std::optional<std::string> heldBack;
  Alert held = Alert::None;  // the alert (not a reminder) held back in a quiet time
};

// One run's weighing at `now`: moves the clocks of `episodes` by `status`, takes the transition
// from `state` (which it updates), and gives the facts of what the transition announces, each
// value as it stands at `now`. An outage lasts until the server has answered again and is said to
// have begun at its last answer (the first offline run when it never answered); a dip lasts until
// a reading at or above the threshold.
//
// While `quiet` gives a reason (a maintenance window, a mute), an offline or low-TPS alert is held
// back: the state stays, so an outage or a dip that ends meanwhile sends nothing, and one that
// outlasts the quiet time is announced at the first run after it. The hold is logged once per
// alert and reason. With settings.repeatSeconds, an open alert whose condition still lasts is
// repeated that long after its announcement or last reminder; a reminder in a quiet time is held
// back (and logged) and the next one falls as if it had gone out. Recoveries always go out.
Weighing weighAlerts(WarnLevel& state, Episodes& episodes, const LiveStatus& status,
                     const AlertSettings& settings, clock::TimePoint now,
                     const std::optional<std::string>& quiet = std::nullopt);

// The lag rule's own state: an MSPT episode runs from its alert to its recovery, beside warnLevel
// and whatever the other rules do. It weighs only an MSPT reading, so an outage neither fires nor
// ends it.
struct LagEpisode {
  bool open = false;                           // a lag alert is out, its recovery is not
  std::optional<clock::TimePoint> highSince;   // the first run of this stretch above the threshold
  std::optional<clock::TimePoint> alertSince;  // when the announced episode began
  std::optional<clock::TimePoint> remindedAt;  // its last announcement or reminder
  std::string heldBack;                        // why its alert was held back, as last logged
};

// The lag rule's weighing at `now`: above warn.enabledType.lag.mspt for `for` seconds opens the
// episode with a lag alert, at or below recoverAt (mspt when not set) ends it with a recovery;
// held back and repeated as weighAlerts holds back and repeats the low-TPS alert.
Weighing weighLag(LagEpisode& lag, const LiveStatus& status, const AlertSettings& settings,
                  clock::TimePoint now, const std::optional<std::string>& quiet = std::nullopt);

// The sampler: its runs and the alert state they share, `warnLevel` with its lock and the clocks
// of the conditions. It reads `liveStatus` and asks `quiet` whether alerts are held back (both must
// outlive it), and hands each announcement to `notifier`.
class Sampler {
 public:
  Sampler(AlertSettings settings, const SharedLiveStatus& liveStatus,
          std::shared_ptr<const notify::Notifier> notifier, const Quiet& quiet);

  // One run: the time from the local clock, the database check, one copy of the live status, the
  // sample, the transition, and its message, handed to the notifier after the lock is released;
  // the run does not wait for the delivery; then the incidents it moves on. Never ends the process.
  void run(SampleWriter& db) { run(db, std::chrono::system_clock::now()); }
  // The same run at `now`.
  void run(SampleWriter& db, clock::TimePoint now);

  // warnLevel, read under the sampler's lock.
  [[nodiscard]] WarnLevel getWarnLevel() const;

 private:
  const AlertSettings settings_;
  const SharedLiveStatus& liveStatus_;
  const std::shared_ptr<const notify::Notifier> notifier_;
  const Quiet& quiet_;
  std::once_flag firstRunOnce_;
  clock::TimePoint firstRun_;  // where the server's silence before its first answer counts from
  // Only runs take this lock: over the read of warnLevel, the choice of the transition and the
  // write of the new state, so overlapping runs never take one transition twice.
  mutable Mutex warnLevelMutex_;
  WarnLevel warnLevel_ GUARDED_BY(warnLevelMutex_) = WarnLevel::Normal;
  Episodes episodes_ GUARDED_BY(warnLevelMutex_);
  LagEpisode lag_ GUARDED_BY(warnLevelMutex_);
  // The incidents, moved on and stored by one run at a time, after the alert lock is released.
  Mutex incidentsMutex_;
  IncidentRecorder incidents_ GUARDED_BY(incidentsMutex_);
};

}  // namespace corvane::monitor
