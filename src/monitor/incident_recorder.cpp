/*
 * Turns a series of sampler runs into incidents with a start, an end and an alert. observe weighs
 * each run against the rows of kIncidentKinds and opens, updates or ends the episode in the
 * matching slot of open_. An ended episode moves to ended_, and flush hands both the ended ones
 * and the changed open ones to the store. Nothing here locks, so calls on one recorder must not
 * overlap.
 */
#include "monitor/incident_recorder.h"

#include <algorithm>
#include <utility>

#include "store/stored_rows.h"

namespace corvane::monitor {

namespace {

// A run can be offline while its status still says online (a silent server), so both are checked.
// A reading of 0 TPS counts.
bool reading(const IncidentRun& run) {
  return !run.offline && run.status.isOnline && run.status.tpsState == TpsState::Reading;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (name.empty()) continue;  // the one empty text of an empty server's list
    if (!text.empty()) text.push_back(',');
    text += name;
  }
  return text;
}

// Whether `run` reads a tick rate below the worst one `incident` has seen.
bool lowersWorstTps(const store::Incident& incident, const IncidentRun& run) {
  return reading(run) && (!incident.worstTps || run.status.tps < *incident.worstTps);
}

// The alert an open incident of `kind` shows after `run`: once sent it stays sent.
std::string_view alertAfter(const IncidentKind& kind, const IncidentRun& run,
                            std::string_view alert) {
  // The order decides: a sent alert outranks one held in the same run.
  if (alert == kAlertSent) return alert;
  if (std::ranges::find(run.sent, kind.alert) != run.sent.end()) return kAlertSent;
  if (std::ranges::find(run.held, kind.alert) != run.held.end()) {
    return run.heldByMute ? kAlertMute : kAlertMaintenance;
  }
  // Neither sent nor held in this run: the earlier word stays, so "mute" lasts until a later run
  // sends or holds the alert again.
  return alert;
}

}  // namespace

int64_t localWallSeconds(clock::TimePoint t) {
  // A time text that cannot be read as seconds is stored as 0.
  return store::timeIndexSeconds(clock::storageTimeText(t)).value_or(0);
}

double lowTpsLimit(const config::EnabledTypeConfig& rules) {
  return rules.LowTps.Enabled ? rules.LowTps.Threshold : kLagTps;
}

double lowTpsRecovery(const config::EnabledTypeConfig& rules) {
  return rules.LowTps.Enabled ? rules.LowTps.RecoverAt.value_or(rules.LowTps.Threshold) : kLagTps;
}

Condition weighOffline(const IncidentRun& run, const config::EnabledTypeConfig& /*rules*/) {
  if (run.offline) return Condition::Holds;
  // A fresh login has not answered yet, so it is Unknown and leaves an open outage open.
  return run.status.isOnline && run.status.answered ? Condition::Clears : Condition::Unknown;
}

Condition weighLowTps(const IncidentRun& run, const config::EnabledTypeConfig& rules) {
  // An outage ends the dip: what follows it is an incident of its own.
  if (run.offline) return Condition::Clears;
  if (!reading(run)) return Condition::Unknown;
  // With a threshold of 12 and a recoverAt of 15, 11 holds and 15 clears, while 13 is Unknown: it
  // begins no dip and ends none, so a rate wavering in between makes one incident, not several.
  if (run.status.tps < lowTpsLimit(rules)) return Condition::Holds;
  return run.status.tps >= lowTpsRecovery(rules) ? Condition::Clears : Condition::Unknown;
}

Condition weighSlowTicks(const IncidentRun& run, const config::EnabledTypeConfig& rules) {
  if (run.offline) return Condition::Clears;
  if (!reading(run) || !run.status.mspt) return Condition::Unknown;
  const double mspt = *run.status.mspt;
  // A reading equal to the limit does not hold: with 50 and no recoverAt, 50 clears and 50.1
  // holds.
  if (mspt > rules.Lag.Mspt) return Condition::Holds;
  return mspt <= rules.Lag.RecoverAt.value_or(rules.Lag.Mspt) ? Condition::Clears
                                                              : Condition::Unknown;
}

void IncidentRecorder::observe(const IncidentRun& run) {
  const LiveStatus& status = run.status;
  // Taken before the loop, so an incident begun by this run gets this run's players. An offline
  // run keeps the earlier list, as the status loses its own with the connection.
  if (!run.offline && status.isOnline && status.answered && !status.playerList.empty()) {
    players_ = status.onlinePlayer;
    playerList_ = joined(status.playerList);
  }
  for (size_t i = 0; i < kIncidentKinds.size(); ++i) {
    const IncidentKind& kind = kIncidentKinds[i];
    std::optional<Episode>& episode = open_[i];
    const Condition condition = kind.weigh(run, rules_);
    if (condition == Condition::Holds && !episode) episode = begin(kind, run);
    if (!episode) continue;
    store::Incident& incident = episode->incident;
    // Slow-tick incidents record their lowest TPS here too; an outage gets none, since an offline
    // run has no reading.
    if (condition == Condition::Holds && lowersWorstTps(incident, run)) {
      incident.worstTps = status.tps;
      episode->unsaved = true;
    }
    // Weighed before the end below, so the run that clears an incident can still change its alert.
    const std::string_view alert = alertAfter(kind, run, incident.alert);
    if (alert != incident.alert) {
      incident.alert = alert;
      episode->unsaved = true;
    }
    // Last answer at 12:00:00, next at 12:01:05, seen by the run of 12:01:10: the outage ends at
    // 12:01:05 and lasts 65 s. An answer no later than the start cannot end it, so the run's time
    // stands in.
    if (condition == Condition::Clears) {
      // Over at the first good answer: the server's own answer time when this run has one.
      end(episode, kind.fromLastAnswer && status.lastAnswer && *status.lastAnswer > episode->began
                       ? *status.lastAnswer
                       : run.now);
    }
  }
}

IncidentRecorder::Episode IncidentRecorder::begin(const IncidentKind& kind,
                                                  const IncidentRun& run) const {
  const clock::TimePoint began =
      kind.fromLastAnswer && run.status.lastAnswer ? *run.status.lastAnswer : run.now;
  store::Incident incident;
  incident.kind = kind.name;
  incident.start = wallSeconds_(began);
  incident.players = players_;
  incident.playerList = playerList_;
  // Only the first word: observe passes it through alertAfter in the same run.
  incident.alert = kind.ruleOn(rules_) ? kAlertTuning : kAlertOff;
  return Episode{.incident = std::move(incident), .began = began};
}

void IncidentRecorder::stop(clock::TimePoint at) {
  for (std::optional<Episode>& episode : open_) {
    // An `at` before the start would give a negative duration.
    if (episode) end(episode, std::max(at, episode->began));
  }
}

// Needs an open episode. Both times are floored before subtracting: from 10.9 s to 12.1 s gives 12
// - 10 = 2, matching the stored seconds.
void IncidentRecorder::end(std::optional<Episode>& episode, clock::TimePoint at) {
  store::Incident& incident = episode->incident;
  incident.end = wallSeconds_(at);
  // Whole seconds, as the times are stored: across a change of the clock's offset the duration
  // still counts what passed.
  incident.seconds = (std::chrono::floor<std::chrono::seconds>(at) -
                      std::chrono::floor<std::chrono::seconds>(episode->began))
                         .count();
  if (ended_.size() >= kUnsavedLimit) ended_.erase(ended_.begin());
  // Queued even if already stored while open, because its end is new. `incident` refers into the
  // episode, so the move must come before the reset.
  ended_.push_back(std::move(incident));
  episode.reset();
}

void IncidentRecorder::flush(const std::function<Status(store::Incident&)>& save) {
  std::erase_if(ended_, [&save](store::Incident& incident) { return save(incident).ok(); });
  for (std::optional<Episode>& episode : open_) {
    // The flag falls only after a successful save, so a failed one is tried again at the next
    // flush.
    if (episode && episode->unsaved && save(episode->incident).ok()) episode->unsaved = false;
  }
}

std::vector<store::Incident> IncidentRecorder::open() const {
  std::vector<store::Incident> open;
  for (const std::optional<Episode>& episode : open_) {
    if (episode) open.push_back(episode->incident);
  }
  return open;
}

}  // namespace corvane::monitor
