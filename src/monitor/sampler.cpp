#include "monitor/sampler.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "common/clock.h"
#include "common/joined.h"
#include "common/log.h"

namespace corvane::monitor {

AlertSettings alertSettingsFrom(const config::ConfigData& config) {
  return {.rules = config.Warn.EnabledType,
          .server = config.ServerInfo.Name,
          .style = config.Warn.Style,
          .language = config.Warn.Language,
          .announceStart = config.Warn.AnnounceStart,
          .repeatSeconds = config.Warn.RepeatEvery * 60};
}

bool silent(const LiveStatus& status, clock::TimePoint now, clock::TimePoint watchingSince) {
  return now - status.lastAnswer.value_or(watchingSince) >= kSilenceLimit;
}

std::optional<store::Sample> sampleRow(const LiveStatus& status, bool silent) {
  if (!status.isOnline || silent) {
    // A reading that arrives after the connection was lost is no reading of a live server.
    return store::Sample{.time = "",
                         .online = false,
                         .tps = 0.0,
                         .onlinePlayer = 0,
                         .maxPlayer = 0,
                         .playerList = ""};
  }
  // Every list answer names at least one text (an empty one for an empty server), and every
  // connection loss empties the names: without them, the counts were never read.
  const bool listRead = !status.playerList.empty();
  if (!status.answered || !listRead || status.tpsState == TpsState::NoReading) return std::nullopt;
  return store::Sample{
      .time = "",
      .online = true,
      .tps = status.tpsState == TpsState::Reading ? std::optional(status.tps) : std::nullopt,
      .onlinePlayer = status.onlinePlayer,
      .maxPlayer = status.maxPlayer,
      .playerList = joined(status.playerList, ","),
      .msptAvg = status.tpsState == TpsState::Reading ? status.mspt : std::nullopt,
      .msptMax = status.tpsState == TpsState::Reading ? status.msptPeak : std::nullopt};
}

Transition nextWarnLevel(WarnLevel state, const LiveStatus& status,
                         const config::EnabledTypeConfig& rules, Held held) {
  const bool offlineRule = rules.Offline;
  const bool lowTpsRule = rules.LowTps.Enabled && status.tpsState == TpsState::Reading;
  const double threshold = rules.LowTps.Threshold;
  const double recoverAt = rules.LowTps.RecoverAt.value_or(threshold);
  const bool offline = !status.isOnline && offlineRule && held.offline;
  switch (state) {
    case WarnLevel::Normal:
      if (offline) return {WarnLevel::Critical, Alert::Offline};
      if (status.tps < threshold && lowTpsRule && held.lowTps) {
        return {WarnLevel::Warning, Alert::LowTps};
      }
      break;
    case WarnLevel::Warning:
      if (offline) return {WarnLevel::Critical, Alert::Offline};
      if (status.tps >= recoverAt && lowTpsRule) return {WarnLevel::Normal, Alert::TpsRecovery};
      break;
    case WarnLevel::Critical:
      if (status.isOnline && status.answered && offlineRule) {
        return {WarnLevel::Normal, Alert::OnlineRecovery};
      }
      break;
  }
  return {state, Alert::None};
}

namespace {

bool lasted(const std::optional<clock::TimePoint>& since, clock::TimePoint now, int64_t seconds) {
  return since && now - *since >= std::chrono::seconds(seconds);
}

int64_t secondsBetween(clock::TimePoint from, clock::TimePoint to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// How a held-back announcement is named in its log line.
std::string heldBackLine(Alert alert, bool reminder, const std::string& reason) {
  const char* name = alert == Alert::Offline ? "offline" : alert == Alert::Lag ? "lag" : "low-TPS";
  return std::string("[INFO] Held back the ") + name +
         (reminder ? " reminder: " : " alert: ") + reason;
}

// When the episode that `alert` announces began: the TPS went low, or the server last answered
// (or, with no answer seen, was first found offline).
std::optional<clock::TimePoint> alertStart(Alert alert, const Episodes& episodes,
                                           const LiveStatus& status) {
  if (alert == Alert::LowTps) return episodes.lowSince;
  return status.lastAnswer ? status.lastAnswer : episodes.offlineSince;
}

// The alert still open in `state`, which a reminder repeats: none once the server answers again
// or its TPS is no longer read.
Alert openAlert(WarnLevel state, bool answering, bool reading) {
  if (state == WarnLevel::Critical && !answering) return Alert::Offline;
  if (state == WarnLevel::Warning && reading) return Alert::LowTps;
  return Alert::None;
}

// Moves the episodes on by one status: when the server went offline, when the TPS went low, and
// the latest reading.
void followEpisodes(Episodes& episodes, const LiveStatus& status, double threshold,
                    clock::TimePoint now) {
  if (!status.isOnline) {
    if (!episodes.offlineSince) episodes.offlineSince = now;
    episodes.lowSince.reset();
  }
  if (status.isOnline && status.tpsState == TpsState::Reading) {
    episodes.lastTps = status.tps;
    if (!(status.tps < threshold)) {
      episodes.lowSince.reset();
    } else if (!episodes.lowSince) {
      episodes.lowSince = now;
    }
  }
}

// The facts an announcement of `alert` tells.
void writeFacts(notify::AlertFacts& facts, const Episodes& episodes, const LiveStatus& status,
                const AlertSettings& settings, Alert alert, bool reminder, clock::TimePoint now) {
  const config::EnabledTypeConfig& rules = settings.rules;
  facts.alert = alert;
  facts.repeat = reminder;
  facts.time = clock::storageTimeText(now);
  facts.server = settings.server;
  facts.threshold = rules.LowTps.Threshold;
  facts.recoverAt = rules.LowTps.RecoverAt.value_or(rules.LowTps.Threshold);
  facts.tps = status.tps;
  // The latest reading: this run's, or over an outage the last one before it.
  if (status.isOnline && status.tpsState == TpsState::Reading) {
    facts.lastTps = status.tps;
  } else if (!status.isOnline) {
    facts.lastTps = episodes.lastTps;
  }
  facts.onlinePlayer = status.onlinePlayer;
  facts.maxPlayer = status.maxPlayer;
  facts.players = status.playerList;
  if (alert != Alert::None && episodes.alertSince) {
    facts.since = clock::storageTimeText(*episodes.alertSince);
    facts.seconds = secondsBetween(*episodes.alertSince, now);
  }
}

}  // namespace

Weighing weighAlerts(WarnLevel& state, Episodes& episodes, const LiveStatus& status,
                     const AlertSettings& settings, clock::TimePoint now,
                     const std::optional<std::string>& quiet) {
  const config::EnabledTypeConfig& rules = settings.rules;
  const bool reading = status.isOnline && status.tpsState == TpsState::Reading;
  const bool answering = status.isOnline && status.answered;
  followEpisodes(episodes, status, rules.LowTps.Threshold, now);
  const Held held{.offline = lasted(episodes.offlineSince, now, rules.OfflineAfter),
                  .lowTps = lasted(episodes.lowSince, now, rules.LowTps.For)};
  Transition transition = nextWarnLevel(state, status, rules, held);

  Weighing out;
  const bool alert = transition.alert == Alert::Offline || transition.alert == Alert::LowTps;
  if (!alert) episodes.heldBack.clear();
  bool reminder = false;
  if (alert && quiet) {
    if (episodes.heldBack != *quiet) out.heldBack = heldBackLine(transition.alert, false, *quiet);
    out.held = transition.alert;
    episodes.heldBack = *quiet;
    transition = {state, Alert::None};
  } else if (alert) {
    episodes.remindedAt = now;
    episodes.alertSince = alertStart(transition.alert, episodes, status);
  } else if (transition.alert == Alert::None && settings.repeatSeconds > 0 && episodes.remindedAt &&
             lasted(episodes.remindedAt, now, settings.repeatSeconds)) {
    const Alert open = openAlert(state, answering, reading);
    if (open != Alert::None) {
      episodes.remindedAt = now;
      if (quiet) {
        out.heldBack = heldBackLine(open, true, *quiet);
      } else {
        transition.alert = open;
        reminder = true;
      }
    }
  }
  state = transition.next;

  writeFacts(out.facts, episodes, status, settings, transition.alert, reminder, now);
  if (transition.alert == Alert::OnlineRecovery || transition.alert == Alert::TpsRecovery) {
    episodes.remindedAt.reset();
  }
  if (answering) episodes.offlineSince.reset();
  return out;
}

Weighing weighLag(LagEpisode& lag, const LiveStatus& status, const AlertSettings& settings,
                  clock::TimePoint now, const std::optional<std::string>& quiet) {
  const config::LagConfig& rule = settings.rules.Lag;
  const double recoverAt = rule.RecoverAt.value_or(rule.Mspt);
  const bool reading = rule.Enabled && status.isOnline &&
                       status.tpsState == TpsState::Reading && status.mspt.has_value();
  const double mspt = status.mspt.value_or(0);
  if (reading) {
    if (!(mspt > rule.Mspt)) {
      lag.highSince.reset();
    } else if (!lag.highSince) {
      lag.highSince = now;
    }
  }
  Alert alert = Alert::None;
  bool reminder = false;
  bool held = false;  // the alert now due is held back
  Weighing out;
  if (!lag.open && reading && lag.highSince && lasted(lag.highSince, now, rule.For)) {
    if (quiet) {
      if (lag.heldBack != *quiet) out.heldBack = heldBackLine(Alert::Lag, false, *quiet);
      lag.heldBack = *quiet;
      held = true;
      out.held = Alert::Lag;
    } else {
      alert = Alert::Lag;
      lag.open = true;
      lag.alertSince = lag.highSince;
      lag.remindedAt = now;
    }
  } else if (lag.open && reading && mspt <= recoverAt) {
    alert = Alert::LagRecovery;
    lag.open = false;
    lag.remindedAt.reset();
  } else if (lag.open && reading && settings.repeatSeconds > 0 &&
             lasted(lag.remindedAt, now, settings.repeatSeconds)) {
    lag.remindedAt = now;
    if (quiet) {
      out.heldBack = heldBackLine(Alert::Lag, true, *quiet);
    } else {
      alert = Alert::Lag;
      reminder = true;
    }
  }
  if (!held) lag.heldBack.clear();

  notify::AlertFacts& facts = out.facts;
  facts.alert = alert;
  facts.repeat = reminder;
  facts.time = clock::storageTimeText(now);
  facts.server = settings.server;
  facts.threshold = settings.rules.LowTps.Threshold;
  facts.recoverAt = settings.rules.LowTps.RecoverAt.value_or(settings.rules.LowTps.Threshold);
  facts.tps = status.tps;
  facts.msptThreshold = rule.Mspt;
  facts.msptRecoverAt = recoverAt;
  facts.mspt = mspt;
  facts.onlinePlayer = status.onlinePlayer;
  facts.maxPlayer = status.maxPlayer;
  facts.players = status.playerList;
  if (alert != Alert::None && lag.alertSince) {
    facts.since = clock::storageTimeText(*lag.alertSince);
    facts.seconds = secondsBetween(*lag.alertSince, now);
  }
  return out;
}

SampleWriter::SampleWriter(store::Database db, std::shared_ptr<store::RecentSamples> recent,
                           SampleCounters& counters, size_t waitingLimit)
    : db_(std::move(db)),
      watch_(db_),
      recent_(std::move(recent)),
      counters_(counters),
      waitingLimit_(std::max<size_t>(waitingLimit, 1)) {}

Status SampleWriter::ping() { return db_.ping(); }

Status SampleWriter::record(store::Incident& incident) {
  std::lock_guard guard(mutex_);
  return store::saveIncident(db_, incident);
}

size_t SampleWriter::waiting() const {
  MutexLock guard(mutex_);
  return waiting_.size();
}

Status SampleWriter::store(store::Sample sample) {
  MutexLock guard(mutex_);
  waiting_.push_back(std::move(sample));
  store::SaveOutcome outcome;
  if (Status unready = watch_.check(db_, *recent_); !unready.ok()) {
    outcome.transient = std::move(unready);
  } else {
    outcome = store::saveSamples(db_, waiting_);
  }
  if (!outcome.transient.ok()) {
    if (waiting_.size() > waitingLimit_) {
      log::println("[ERROR] Too many samples wait for the database, dropped the oldest:",
                   waiting_.front().time);
      waiting_.erase(waiting_.begin());
    }
    ++counters_.errors;
    return outcome.transient;
  }

  const size_t newest = waiting_.size() - 1;
  Status refusal;
  std::vector<bool> refused(waiting_.size(), false);
  for (const auto& [index, error] : outcome.refused) {
    refused[index] = true;
    if (index == newest) {
      refusal = error;
    } else {
      log::println(kInsertFailure, error);
    }
  }
  for (size_t i = 0; i < waiting_.size(); ++i) {
    if (!refused[i]) recent_->add(waiting_[i]);
  }
  counters_.stored += waiting_.size() - outcome.refused.size();
  if (!refusal.ok()) ++counters_.errors;
  waiting_.clear();
  return refusal;
}

Sampler::Sampler(AlertSettings settings, const SharedLiveStatus& liveStatus,
                 std::shared_ptr<const notify::Notifier> notifier, const Quiet& quiet)
    : settings_(std::move(settings)),
      liveStatus_(liveStatus),
      notifier_(std::move(notifier)),
      quiet_(quiet),
      incidents_(settings_.rules) {}

WarnLevel Sampler::getWarnLevel() const {
  MutexLock guard(warnLevelMutex_);
  return warnLevel_;
}

void Sampler::run(SampleWriter& db, clock::TimePoint now) {
  const std::string time = clock::storageTimeText(now);
  if (Status status = db.ping(); !status.ok()) log::println(status.error());
  const LiveStatus status = liveStatus_.copy();
  std::call_once(firstRunOnce_, [this, now] { firstRun_ = now; });

  const bool isSilent = silent(status, now, firstRun_);
  if (std::optional<store::Sample> sample = sampleRow(status, isSilent)) {
    sample->time = time;
    if (Status saved = db.store(std::move(*sample)); !saved.ok()) {
      log::println(kInsertFailure, saved.error());
    }
  }

  const std::optional<std::string> quiet = quiet_.reason(now);
  Weighing weighed;
  Weighing lagWeighed;  // an MSPT episode's alert or recovery: Alert::Lag or Alert::LagRecovery
  {
    MutexLock guard(warnLevelMutex_);
    weighed = weighAlerts(warnLevel_, episodes_, status, settings_, now, quiet);
    lagWeighed = weighLag(lag_, status, settings_, now, quiet);
  }
  const Alert sent = weighed.facts.repeat ? Alert::None : weighed.facts.alert;
  const Alert lagSent = lagWeighed.facts.repeat ? Alert::None : lagWeighed.facts.alert;
  for (Weighing* w : {&weighed, &lagWeighed}) {
    if (w->heldBack) log::print(*w->heldBack);
    if (w->facts.alert != Alert::None) {
      notify::Notifier::post(
          notifier_, notify::compose(std::move(w->facts), settings_.style, settings_.language));
    }
  }

  MutexLock guard(incidentsMutex_);
  incidents_.observe({.now = now,
                      .status = status,
                      .offline = !status.isOnline || isSilent,
                      .sent = {sent, lagSent},
                      .held = {weighed.held, lagWeighed.held},
                      .heldByMute = (weighed.held != Alert::None || lagWeighed.held != Alert::None) &&
                                    quiet_.mutedUntil(now)});
  incidents_.flush([&db](store::Incident& incident) {
    Status error = db.record(incident);
    if (!error.ok()) log::println("[ERROR] Cannot store an incident:", error.error());
    return error;
  });
}

}  // namespace corvane::monitor
