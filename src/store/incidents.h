#pragma once
// Incidents: the episodes in which the game server was down or lagging, one row each in the table
// `incidents`, written by the sampler as each one begins, changes and ends (monitor/
// incident_recorder.h). The store knows no kinds: a kind and an alert outcome are short texts the
// recorder names. Times are the stored wall-clock digits counted as UTC seconds, as the sessions'.
// Retention keeps every incident, as it keeps the rollups.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "store/history_store.h"
#include "store/sessions.h"

namespace corvane::store {

struct Incident {
  int64_t id = 0;  // the row's id once stored; 0 before
  std::string kind;
  int64_t start = 0;               // the last good answer before it (wall seconds)
  std::optional<int64_t> end;      // the first good answer after it; none while it lasts
  std::optional<int64_t> seconds;  // how long it lasted by the host's clock; none while it lasts
  std::optional<double> worstTps;  // the lowest reading in it; none without one
  int64_t players = 0;             // online when it began
  std::string playerList;          // their names, joined by ","
  std::string alert;               // what became of its alert
  bool operator==(const Incident&) const = default;
};

// Creates the table and its index where they are missing.
Status createIncidentTable(sqlite3* connection);

// Stores `incident`: its row is rewritten whole when it has one in this file, otherwise a new row
// is made and its id set.
Status saveIncident(Database& db, Incident& incident);

// At start: the incidents a stopped process left open end at the newest sample stored (at their
// start when none is later), since nothing was watched after it.
Status closeOpenIncidents(Database& db);

// The incidents of [from, to): begun before `to` and not ended before `from`, newest first, at
// most kIncidentsListed, and how many there are in all.
inline constexpr size_t kIncidentsListed = 1000;
struct IncidentsReport {
  int64_t from = 0;
  int64_t to = 0;
  int64_t total = 0;
  std::vector<Incident> incidents;
};
Result<IncidentsReport> getIncidents(Database& db, const PlayersRange& range);

// "from", "to", "total" and "incidents", each with "kind", "start", "end" (null while it lasts),
// "duration" (seconds, null while it lasts), "worst_tps" (null without a reading), "players",
// "player_list" (an array of names) and "alert".
void writeJson(json::Writer& out, const IncidentsReport& report);

}  // namespace corvane::store
