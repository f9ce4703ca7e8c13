#include "monitor/sampler.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "common/clock.h"
#include "common/log.h"

namespace corvane::monitor {

namespace {

std::string joinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined.push_back(',');
    joined.append(names[i]);
  }
  return joined;
}

}  // namespace

AlertSettings alertSettingsFrom(const config::ConfigData& config) {
  return {.rules = config.Warn.EnabledType,
          .server = config.ServerInfo.Name,
          .style = config.Warn.Style,
          .language = config.Warn.Language};
}

bool silent(const LiveStatus& status, clock::TimePoint now, clock::TimePoint watchingSince) {
  return now - status.lastAnswer.value_or(watchingSince) >= kSilenceLimit;
}

std::optional<SampleRow> sampleRow(const LiveStatus& status, bool silent) {
  if (!status.isOnline || silent) {
    // A reading that arrives after the connection was lost is no reading of a live server.
    return SampleRow{
        .online = false, .tps = 0.0, .onlinePlayer = 0, .maxPlayer = 0, .playerList = ""};
  }
  // Every list answer names at least one text (an empty one for an empty server), and every
  // connection loss empties the names: without them, the counts were never read.
  const bool listRead = !status.playerList.empty();
  if (!status.answered || !listRead || status.tpsState == TpsState::NoReading) return std::nullopt;
  return SampleRow{
      .online = true,
      .tps = status.tpsState == TpsState::Reading ? std::optional(status.tps) : std::nullopt,
      .onlinePlayer = status.onlinePlayer,
      .maxPlayer = status.maxPlayer,
      .playerList = joinNames(status.playerList)};
}

Transition nextWarnLevel(WarnLevel state, const LiveStatus& status,
                         const config::EnabledTypeConfig& rules, Held held) {
  const bool offlineRule = rules.Offline;
  const bool lowTpsRule = rules.LowTps.Enabled && status.tpsState == TpsState::Reading;
  const double threshold = rules.LowTps.Threold;
  const double recoverAt = rules.LowTps.RecoverAt.value_or(threshold);
  const bool offline = !status.isOnline && offlineRule && held.offline;
  switch (state) {
    case warnLevelNormal:
      if (offline) return {warnLevelCritical, Alert::Offline};
      if (status.tps < threshold && lowTpsRule && held.lowTps) {
        return {warnLevelWarning, Alert::LowTps};
      }
      break;
    case warnLevelWarning:
      if (offline) return {warnLevelCritical, Alert::Offline};
      if (status.tps >= recoverAt && lowTpsRule) return {warnLevelNormal, Alert::TpsRecovery};
      break;
    case warnLevelCritical:
      if (status.isOnline && status.answered && offlineRule) {
        return {warnLevelNormal, Alert::OnlineRecovery};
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

}  // namespace

notify::AlertFacts weighAlerts(WarnLevel& state, Episodes& episodes, const LiveStatus& status,
                               const AlertSettings& settings, clock::TimePoint now) {
  const config::EnabledTypeConfig& rules = settings.rules;
  const bool reading = status.isOnline && status.tpsState == TpsState::Reading;
  if (!status.isOnline) {
    if (!episodes.offlineSince) episodes.offlineSince = now;
    episodes.lowSince.reset();
  }
  if (reading) {
    episodes.lastTps = status.tps;
    if (!(status.tps < rules.LowTps.Threold)) {
      episodes.lowSince.reset();
    } else if (!episodes.lowSince) {
      episodes.lowSince = now;
    }
  }
  const Held held{.offline = lasted(episodes.offlineSince, now, rules.OfflineAfter),
                  .lowTps = lasted(episodes.lowSince, now, rules.LowTps.For)};
  const Transition transition = nextWarnLevel(state, status, rules, held);
  state = transition.next;

  notify::AlertFacts facts;
  facts.alert = transition.alert;
  facts.time = clock::storageTimeText(now);
  facts.server = settings.server;
  facts.threshold = rules.LowTps.Threold;
  facts.recoverAt = rules.LowTps.RecoverAt.value_or(rules.LowTps.Threold);
  facts.tps = status.tps;
  if (transition.alert == Alert::Offline) episodes.alertSince = episodes.offlineSince;
  if (transition.alert == Alert::LowTps) episodes.alertSince = episodes.lowSince;
  if (transition.alert != Alert::None && episodes.alertSince) {
    facts.since = clock::storageTimeText(*episodes.alertSince);
    facts.seconds = secondsBetween(*episodes.alertSince, now);
  }
  switch (transition.alert) {
    case Alert::Offline:
      facts.lastTps = episodes.lastTps;
      break;
    case Alert::LowTps:
      facts.onlinePlayer = status.onlinePlayer;
      facts.maxPlayer = status.maxPlayer;
      facts.players = status.playerList;
      break;
    case Alert::OnlineRecovery:
      if (reading) facts.lastTps = status.tps;
      break;
    default:
      break;
  }
  if (status.isOnline && status.answered) episodes.offlineSince.reset();
  return facts;
}

SampleWriter::SampleWriter(Database db, std::shared_ptr<RecentSamples> recent,
                           SampleCounters& counters, size_t waitingLimit)
    : db_(std::move(db)),
      watch_(db_),
      recent_(std::move(recent)),
      counters_(counters),
      waitingLimit_(std::max<size_t>(waitingLimit, 1)) {}

Status SampleWriter::ping() { return db_.ping(); }

size_t SampleWriter::waiting() const {
  std::lock_guard guard(mutex_);
  return waiting_.size();
}

Status SampleWriter::store(Sample sample) {
  std::lock_guard guard(mutex_);
  waiting_.push_back(std::move(sample));
  SaveOutcome outcome;
  if (Status unready = watch_.check(db_, *recent_)) {
    outcome.transient = std::move(unready);
  } else {
    outcome = saveSamples(db_, waiting_);
  }
  if (outcome.transient) {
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
  if (refusal) ++counters_.errors;
  waiting_.clear();
  return refusal;
}

Status saveData(SampleWriter& db, std::string_view time, bool online, std::optional<double> tps,
                int64_t onlinePlayer, int64_t maxPlayer, std::string_view playerList) {
  return db.store(
      {std::string(time), online, tps, onlinePlayer, maxPlayer, std::string(playerList)});
}

Sampler::Sampler(AlertSettings settings, const SharedLiveStatus& liveStatus,
                 std::shared_ptr<const notify::Notifier> notifier)
    : settings_(std::move(settings)), liveStatus_(liveStatus), notifier_(std::move(notifier)) {}

WarnLevel Sampler::getWarnLevel() const {
  std::lock_guard guard(warnLevelMutex_);
  return warnLevel_;
}

void Sampler::run(SampleWriter& db) {
  const auto now = std::chrono::system_clock::now();
  const std::string time = clock::storageTimeText(now);
  if (Status error = db.ping()) log::println(*error);
  const LiveStatus status = liveStatus_.copy();
  std::call_once(firstRunOnce_, [this, now] { firstRun_ = now; });

  if (const std::optional<SampleRow> row = sampleRow(status, silent(status, now, firstRun_))) {
    if (Status saved = saveData(db, time, row->online, row->tps, row->onlinePlayer, row->maxPlayer,
                                row->playerList)) {
      log::println(kInsertFailure, *saved);
    }
  }

  notify::AlertFacts facts;
  {
    std::lock_guard guard(warnLevelMutex_);
    facts = weighAlerts(warnLevel_, episodes_, status, settings_, now);
  }
  if (facts.alert != Alert::None) {
    notify::Notifier::post(notifier_,
                           notify::compose(std::move(facts), settings_.style, settings_.language));
  }
}

}  // namespace corvane::monitor
