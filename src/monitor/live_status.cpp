/*
 * Folds the poller's events into one status behind one lock. callback sends each event to the
 * apply made for its type: a connection raises the online flag, answers fill in players and tick
 * figures, and an error wipes everything but the time of the last answer. Hidden names are dropped
 * before a list is stored, so no copy carries them.
 */
#include "monitor/live_status.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <variant>

#include "common/json.h"
#include "common/log.h"

namespace corvane::monitor {

SharedLiveStatus::SharedLiveStatus(std::vector<std::string> hiddenPlayers)
    : hiddenPlayers_(std::move(hiddenPlayers)) {}

// Comparing both ranges to their ends also compares lengths, so "Al" does not hide "Alex". The
// casts keep bytes above 127, as in UTF-8 names, from reaching tolower as negative values, which
// is undefined.
bool SharedLiveStatus::isHidden(std::string_view name) const {
  return std::any_of(hiddenPlayers_.begin(), hiddenPlayers_.end(), [name](const std::string& h) {
    return std::equal(h.begin(), h.end(), name.begin(), name.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) ==
             std::tolower(static_cast<unsigned char>(b));
    });
  });
}

void SharedLiveStatus::markAnswered() {
  // A late answer still sets `answered` while offline; the next Connected event clears it, so it
  // does not count for the new connection.
  status_.answered = true;
  // An answer that comes after the connection was lost (the rest of that poll) is no sign of life.
  if (status_.isOnline) status_.lastAnswer = std::chrono::system_clock::now();
}

void SharedLiveStatus::apply(const rcon::ListRead& event) {
  const rcon::PlayerData& players = event.players;
  log::print("[DEBUG] Player online: " + std::to_string(players.onlinePlayer) + "/" +
             std::to_string(players.maxPlayer));
  std::vector<std::string> shown;
  for (const std::string& name : players.playerList) {
    if (!isHidden(name)) shown.push_back(name);
  }
  // A list read names at least one text, an empty one for a server nobody is seen on.
  if (shown.empty() && !players.playerList.empty()) shown.emplace_back();
  // The names are filtered before the lock is taken, which keeps it short; hiddenPlayers_ is const
  // and needs none.
  MutexLock guard(mutex_);
  status_.onlinePlayer = players.onlinePlayer;
  status_.maxPlayer = players.maxPlayer;
  status_.playerList = std::move(shown);
  markAnswered();
}

void SharedLiveStatus::setReading(double tps) {
  status_.tps = tps;
  status_.tpsState = TpsState::Reading;
  markAnswered();
}

void SharedLiveStatus::apply(const rcon::TpsRead& event) {
  const double tps = event.lastMinute();
  log::print("[DEBUG] TPS: " + json::formatPlain(tps));
  MutexLock guard(mutex_);
  setReading(tps);
  // The MSPT of "mspt" (rcon.mspt) stays until the same poll's answer to it replaces it; one of
  // tick times is no reading of this command.
  if (!status_.msptWindows) {
    status_.mspt.reset();
    status_.msptPeak.reset();
  }
}

void SharedLiveStatus::apply(const rcon::TickTimesRead& event) {
  const rcon::TickTimes& times = event.times;
  log::print("[DEBUG] TPS: " + json::formatPlain(times.tps) +
             ", MSPT: " + json::formatPlain(times.mspt));
  MutexLock guard(mutex_);
  setReading(times.tps);
  status_.mspt = times.mspt;
  // Cleared first, so that tick times without percentiles do not leave an older peak beside the
  // new mean.
  status_.msptPeak.reset();
  if (times.percentiles) status_.msptPeak = (*times.percentiles)[1];
}

void SharedLiveStatus::apply(const rcon::MsptRead& event) {
  constexpr size_t kSampleWindow = 1;  // 10 s: the span of one sample
  if (event.windows) {
    log::print("[DEBUG] MSPT: " + json::formatPlain((*event.windows)[kSampleWindow].avg));
  }
  MutexLock guard(mutex_);
  // All three fields change under one lock, so a copy cannot pair a mean with another poll's
  // windows. An event without windows empties them. `answered` and lastAnswer are left as they
  // are.
  status_.msptWindows = event.windows;
  status_.mspt.reset();
  status_.msptPeak.reset();
  if (event.windows) {
    status_.mspt = (*event.windows)[kSampleWindow].avg;
    status_.msptPeak = (*event.windows)[kSampleWindow].max;
  }
}

void SharedLiveStatus::apply(const rcon::TpsUnknown& /*event*/) {
  log::print("[DEBUG] TPS: unknown");
  MutexLock guard(mutex_);
  // This 0 is no reading: tpsState tells it from a server standing still, so it opens no low-TPS
  // incident. It still counts as an answer, so a server that offers players only can recover from
  // an outage.
  status_.tps = 0;
  status_.tpsState = TpsState::Unknown;
  status_.mspt.reset();
  status_.msptPeak.reset();
  status_.msptWindows.reset();
  markAnswered();
}

void SharedLiveStatus::goOffline(std::string_view line) {
  {
    MutexLock guard(mutex_);
    // Saved before the reset wipes it: an offline incident takes its start from this time.
    const std::optional<clock::TimePoint> lastAnswer = status_.lastAnswer;
    status_ = LiveStatus{};
    status_.lastAnswer = lastAnswer;
  }
  log::print(line);
}

void SharedLiveStatus::apply(const rcon::Connected& /*event*/) {
  {
    MutexLock guard(mutex_);
    status_.isOnline = true;
    status_.answered = false;
  }
  log::print("[INFO] RCON connection success");
}

void SharedLiveStatus::apply(const rcon::ConnectionError& /*event*/) {
  goOffline("[ERROR] RCON connection error");
}

void SharedLiveStatus::apply(const rcon::ExecutionError& /*event*/) {
  goOffline("[ERROR] RCON execution error");
}

void SharedLiveStatus::callback(const rcon::StatusEvent& event) {
  // The overload is picked at compile time, so an event type without a matching apply does not
  // build. Each apply takes the lock itself; it must not be held here.
  std::visit([this](const auto& e) { apply(e); }, event);
}

LiveStatus SharedLiveStatus::copy() const {
  MutexLock guard(mutex_);
  // The return value is built before the guard lets go, so the fields belong together.
  return status_;
}

}  // namespace corvane::monitor
