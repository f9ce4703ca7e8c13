#include "monitor/sampler.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <utility>

#include "common/clock.h"
#include "common/log.h"
#include "monitor/counters.h"
#include "monitor/dingtalk.h"
#include "monitor/monitor.h"

namespace corvane::monitor {

IntervalScheduler saveCron;

namespace {

// Only sampler runs take this lock: over the read of warnLevel, the choice of the transition
// and the write of the new state, so overlapping runs never take one transition twice.
std::mutex warnLevelMutex;
int64_t warnLevel = warnLevelNormal;

std::string joinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined.push_back(',');
    joined.append(names[i]);
  }
  return joined;
}

}  // namespace

void setWarnLevel(int64_t level) {
  std::lock_guard guard(warnLevelMutex);
  warnLevel = level;
}

int64_t getWarnLevel() {
  std::lock_guard guard(warnLevelMutex);
  return warnLevel;
}

std::optional<SampleRow> sampleRow(const LiveStatus& status) {
  if (!status.isOnline) {
    return SampleRow{
        .online = false, .tps = status.tps, .onlinePlayer = 0, .maxPlayer = 0, .playerList = ""};
  }
  if (status.tpsState == TpsState::NoReading) return std::nullopt;
  return SampleRow{
      .online = true,
      .tps = status.tpsState == TpsState::Reading ? std::optional(status.tps) : std::nullopt,
      .onlinePlayer = status.onlinePlayer,
      .maxPlayer = status.maxPlayer,
      .playerList = joinNames(status.playerList)};
}

Transition nextWarnLevel(int64_t state, const LiveStatus& status,
                         const config::EnabledTypeConfig& rules) {
  const bool offlineRule = rules.Offline;
  const bool lowTpsRule = rules.LowTps.Enabled && status.tpsState == TpsState::Reading;
  const double threshold = rules.LowTps.Threold;
  switch (state) {
    case warnLevelNormal:
      if (!status.isOnline && offlineRule) return {warnLevelCritical, Alert::Offline};
      if (status.tps < threshold && lowTpsRule) return {warnLevelWarning, Alert::LowTps};
      break;
    case warnLevelWarning:
      if (!status.isOnline && offlineRule) return {warnLevelCritical, Alert::Offline};
      if (status.tps >= threshold && lowTpsRule) return {warnLevelNormal, Alert::TpsRecovery};
      break;
    case warnLevelCritical:
      if (status.isOnline && offlineRule) return {warnLevelNormal, Alert::OnlineRecovery};
      break;
  }
  return {state, Alert::None};
}

std::string formatF2(double x) {
  char text[400];  // the largest double has 309 integer digits
  const auto result = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 2);
  return std::string(text, result.ptr);
}

std::string alertMessage(Alert alert, double threshold, double tps, std::string_view T) {
  std::string text;
  switch (alert) {
    case Alert::LowTps:
      text = "【警告】TPS过低报警\n服务器TPS低于设定值(" + formatF2(threshold) + ")\n当前TPS：" +
             formatF2(tps);
      break;
    case Alert::Offline:
      text = "【紧急】服务器离线\n经监测，服务器已离线，请尽快处理";
      break;
    case Alert::TpsRecovery:
      text = "【恢复】服务器TPS恢复正常";
      break;
    case Alert::OnlineRecovery:
      text = "【恢复】服务器已恢复在线";
      break;
    case Alert::None:
      return {};
  }
  return text + "\n时间：" + std::string(T);
}

std::string_view alertKind(Alert alert) {
  return alert == Alert::LowTps || alert == Alert::Offline ? "异常告警" : "成功消息";
}

SampleWriter::SampleWriter(Database db, std::shared_ptr<RecentSamples> recent, size_t waitingLimit)
    : db_(std::move(db)),
      recent_(std::move(recent)),
      waitingLimit_(std::max<size_t>(waitingLimit, 1)) {}

Status SampleWriter::ping() { return db_.ping(); }

size_t SampleWriter::waiting() const {
  std::lock_guard guard(mutex_);
  return waiting_.size();
}

Status SampleWriter::store(Sample sample) {
  std::lock_guard guard(mutex_);
  waiting_.push_back(std::move(sample));
  const SaveOutcome outcome = saveSamples(db_, waiting_);
  if (outcome.transient) {
    if (waiting_.size() > waitingLimit_) {
      log::println("[ERROR] Too many samples wait for the database, dropped the oldest:",
                   waiting_.front().time);
      waiting_.erase(waiting_.begin());
    }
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
  sampleCounters().stored += waiting_.size() - outcome.refused.size();
  waiting_.clear();
  return refusal;
}

Status saveData(SampleWriter& db, std::string_view time, bool online, std::optional<double> tps,
                int64_t onlinePlayer, int64_t maxPlayer, std::string_view playerList) {
  return db.store(
      {std::string(time), online, tps, onlinePlayer, maxPlayer, std::string(playerList)});
}

void runSampler(SampleWriter& db) {
  const std::string T = clock::storageTimeText(std::chrono::system_clock::now());
  if (Status error = db.ping()) log::println(*error);
  const LiveStatus status = copyLiveStatus();

  Status saved;
  if (const std::optional<SampleRow> row = sampleRow(status)) {
    saved =
        saveData(db, T, row->online, row->tps, row->onlinePlayer, row->maxPlayer, row->playerList);
  }
  if (saved) log::println(kInsertFailure, *saved);
  if (saved) ++sampleCounters().errors;

  const config::EnabledTypeConfig& rules = GlobalConfig.Warn.EnabledType;
  Transition transition;
  {
    std::lock_guard guard(warnLevelMutex);
    transition = nextWarnLevel(warnLevel, status, rules);
    warnLevel = transition.next;
  }
  if (transition.alert != Alert::None) {
    pushDingTalkBot(alertMessage(transition.alert, rules.LowTps.Threold, status.tps, T),
                    alertKind(transition.alert));
  }
}

}  // namespace corvane::monitor
