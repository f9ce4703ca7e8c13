#include "monitor/live_status.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "common/json.h"
#include "common/log.h"

namespace corvane::monitor {

SharedLiveStatus::SharedLiveStatus(std::vector<std::string> hiddenPlayers)
    : hiddenPlayers_(std::move(hiddenPlayers)) {}

bool SharedLiveStatus::isHidden(std::string_view name) const {
  return std::any_of(hiddenPlayers_.begin(), hiddenPlayers_.end(), [name](const std::string& h) {
    return std::equal(h.begin(), h.end(), name.begin(), name.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) ==
             std::tolower(static_cast<unsigned char>(b));
    });
  });
}

void SharedLiveStatus::markAnswered() {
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
  std::lock_guard guard(mutex_);
  status_.onlinePlayer = players.onlinePlayer;
  status_.maxPlayer = players.maxPlayer;
  status_.playerList = std::move(shown);
  markAnswered();
}

void SharedLiveStatus::setReading(double tps, std::optional<double> mspt) {
  std::lock_guard guard(mutex_);
  status_.tps = tps;
  status_.tpsState = TpsState::Reading;
  status_.mspt = mspt;
  markAnswered();
}

void SharedLiveStatus::apply(const rcon::TpsRead& event) {
  const double tps = event.lastMinute();
  log::print("[DEBUG] TPS: " + json::formatPlain(tps));
  setReading(tps, std::nullopt);
}

void SharedLiveStatus::apply(const rcon::TickTimesRead& event) {
  const rcon::TickTimes& times = event.times;
  log::print("[DEBUG] TPS: " + json::formatPlain(times.tps) +
             ", MSPT: " + json::formatPlain(times.mspt));
  setReading(times.tps, times.mspt);
}

void SharedLiveStatus::apply(const rcon::TpsUnknown& /*event*/) {
  log::print("[DEBUG] TPS: unknown");
  std::lock_guard guard(mutex_);
  status_.tps = 0;
  status_.tpsState = TpsState::Unknown;
  status_.mspt.reset();
  markAnswered();
}

void SharedLiveStatus::goOffline(std::string_view line) {
  {
    std::lock_guard guard(mutex_);
    const std::optional<clock::TimePoint> lastAnswer = status_.lastAnswer;
    status_ = LiveStatus{};
    status_.lastAnswer = lastAnswer;
  }
  log::print(line);
}

void SharedLiveStatus::apply(const rcon::Connected& /*event*/) {
  {
    std::lock_guard guard(mutex_);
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
  std::visit([this](const auto& e) { apply(e); }, event);
}

LiveStatus SharedLiveStatus::copy() const {
  std::lock_guard guard(mutex_);
  return status_;
}

}  // namespace corvane::monitor
