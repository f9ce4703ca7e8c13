#pragma once
// The live status: the system's picture of the game server at this moment, held in memory only.
// The event intake `callback` is the one way it changes; the sampler and the metrics read it
// through consistent copies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/mutex.h"
#include "rcon/events.h"

namespace corvane::monitor {

// What the live status knows of the TPS since the connection came up.
enum class TpsState {
  NoReading,  // no TPS reading yet
  Reading,    // `tps` is the latest reading, 0 included (a server that stands still)
  Unknown,    // the server offers no TPS: players only
};

struct LiveStatus {
  bool isOnline = false;
  double tps = 0;  // the latest reading; 0 without one
  int64_t onlinePlayer = 0;
  int64_t maxPlayer = 0;
  std::vector<std::string> playerList;
  TpsState tpsState = TpsState::NoReading;
  std::optional<double> mspt;  // mean milliseconds per tick, where the server's kind gives it
  // The slow end of the same window: Paper's maximum, the P95 of "tick query"; none where the
  // kind gives only the mean.
  std::optional<double> msptPeak = std::nullopt;
  // Paper's "mspt" windows as read (rcon.mspt); `mspt` and `msptPeak` are its 10-s window, the
  // one a sample stands for.
  std::optional<rcon::MsptWindows> msptWindows = std::nullopt;
  // The server has answered a poll since this connection came up: a connection that logs in
  // but cannot answer is no recovery.
  bool answered = false;
  // When the server last answered a poll on a live connection: kept across connection losses,
  // none before its first answer.
  std::optional<clock::TimePoint> lastAnswer;
};

// The live status and its one lock: the poller's event sink writes it, the sampler and the
// metrics read copies. It starts offline, with nothing known. Log lines are written outside the
// lock.
class SharedLiveStatus {
 public:
  // `hiddenPlayers` (privacy.hiddenPlayers) are left out of every player list it takes, ASCII case
  // ignored, and still counted among the players online.
  explicit SharedLiveStatus(std::vector<std::string> hiddenPlayers = {});

  // Applies one status event from the poller. Safe to call from several threads at once.
  void callback(const rcon::StatusEvent& event);

  // A copy of all the fields, taken under the one lock.
  [[nodiscard]] LiveStatus copy() const;

 private:
  // One applier per event type.
  void apply(const rcon::ListRead& event);
  void apply(const rcon::TpsRead& event);
  void apply(const rcon::TickTimesRead& event);
  void apply(const rcon::MsptRead& event);
  void apply(const rcon::TpsUnknown& event);
  void apply(const rcon::Connected& event);
  void apply(const rcon::ConnectionError& event);
  void apply(const rcon::ExecutionError& event);
  void setReading(double tps) REQUIRES(mutex_);
  void markAnswered() REQUIRES(mutex_);
  void goOffline(std::string_view line);

  [[nodiscard]] bool isHidden(std::string_view name) const;

  const std::vector<std::string> hiddenPlayers_;
  mutable Mutex mutex_;
  LiveStatus status_ GUARDED_BY(mutex_);
};

}  // namespace corvane::monitor
