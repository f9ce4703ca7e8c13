#pragma once
// The status query API under "/api/": the game server's description ("type=server_info") and the
// oldest stored sample after a given time ("type=detailed_info&time=YYYY/MM/DD HH:MM:SS"), as
// JSON, and the history over a range in buckets ("type=range&from=…&to=…&points=N", from the
// store's rollups), the players' sessions over a range ("type=players", "type=player") and the
// incidents over a range ("type=incidents&from=…&to=…"), and the names seen in a range that begin
// with a prefix ("type=player_search&prefix=…&from=…&to=…"), and what the visitor is shown
// ("type=access": "names" and "viewer", both booleans). Every
// method and every path under "/api/" is answered alike.

#include <cstdint>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "config/config.h"
#include "store/history_store.h"
#include "web/access.h"
#include "web/history_reader.h"

namespace corvane::web {

// The game server as the configuration's section server_info describes it.
struct ServerInfo {
  std::string ServerName;
  std::string ServerAddress;
  std::string ServerWebsite;
  std::string ServerDescription;
};

ServerInfo serverInfoFrom(const config::ServerInfoConfig& config);

// "server_name", "server_address", "server_website", "server_description", all always written.
void writeJson(json::Writer& out, const ServerInfo& info);

// What the dashboard draws the history against: the low-TPS threshold while that rule is on,
// and the time between two stored samples.
struct Thresholds {
  std::optional<double> lowTps;
  int64_t sampleIntervalSeconds = 0;
};

Thresholds thresholdsFrom(const config::WarnConfig& warn, int64_t sampleIntervalSeconds);

// "low_tps" (null while the rule is off), "sample_interval" (seconds), and the zone of the
// host's clock, which every stored time is written in: "utc_offset" (seconds east of UTC) and
// "time_zone" (its name).
void writeJson(json::Writer& out, const Thresholds& thresholds, const clock::HostZone& zone);

// The route handler. A detailed request reads the history through `history`, which must outlive
// the handler. With `access`, a request is answered only as web.access admits it, and without
// player names where it may not see them (no "player_list", empty "top" and "new_players", a
// 403 for one player's report).
class APIHandler {
 public:
  APIHandler(ServerInfo info, Thresholds thresholds, HistoryReader& history,
             std::shared_ptr<Access> access = nullptr);
  asio::awaitable<void> operator()(ResponseWriter& writer, const Request& request) const;

 private:
  ServerInfo info_;
  // The server_info answer's body, the same for the process's life: written once.
  Result<std::string> infoBody_;
  Thresholds thresholds_;
  HistoryReader* history_;
  std::shared_ptr<Access> access_;
};

}  // namespace corvane::web
