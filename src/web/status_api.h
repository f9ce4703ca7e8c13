#pragma once
// The status query API under "/api/": the game server's description ("type=server_info") and the
// oldest stored sample after a given time ("type=detailed_info&time=YYYY/MM/DD HH:MM:SS"), as
// JSON, and the history over a range in buckets ("type=range&from=…&to=…&points=N", from the
// store's rollups). Every method and every path under "/api/" is answered alike. Also the JSON
// envelope that the WebSocket history feed replies with.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "config/config.h"
#include "monitor/history_store.h"
#include "web/history_reader.h"
#include "web/http_server.h"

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

// "low_tps" (null while the rule is off), "sample_interval" (seconds).
void writeJson(json::Writer& out, const Thresholds& thresholds);

// Writes the envelope {"code":200,"data":...}; `writeData` writes the one payload value.
void writeEnvelope(json::Writer& out, const std::function<void(json::Writer&)>& writeData);
// The same in two halves, for a payload written piece by piece: what goes before the payload,
// and what goes after it.
void beginEnvelope(json::Writer& out);
void endEnvelope(json::Writer& out);

// The envelope in compact JSON. Fails when the payload cannot be written (a float that is not
// finite).
Result<std::string> envelope(const std::function<void(json::Writer&)>& writeData);

// Writes the payload of the envelope `Response`, a list of samples, one sample at a time as they
// are read: an array, oldest first, or null when no sample came.
class ResponseData {
 public:
  explicit ResponseData(json::Writer& out) : out_(out) {}
  void add(const monitor::ServerData& sample);
  void finish();

 private:
  json::Writer& out_;
  bool empty_ = true;
};

// The first value of the query-string parameter `name` in `target` (a request target), form
// decoded ("+" and %20 both give a blank); the empty text when it is missing. A pair whose
// percent-escapes are malformed is skipped.
std::string queryParameter(std::string_view target, std::string_view name);

// The route handler. A detailed request reads the history through `history`, which must outlive
// the handler.
class APIHandler {
 public:
  APIHandler(ServerInfo info, Thresholds thresholds, HistoryReader& history);
  asio::awaitable<void> operator()(ResponseWriter& writer, const Request& request) const;

 private:
  ServerInfo info_;
  Thresholds thresholds_;
  HistoryReader* history_;
};

}  // namespace corvane::web
