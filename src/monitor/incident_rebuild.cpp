#include "monitor/incident_rebuild.h"

#include <string>

#include "monitor/incident_recorder.h"
#include "store/incidents.h"
#include "store/sessions.h"
#include "store/store_sql.h"

namespace corvane::monitor {

namespace {

constexpr int64_t kBatchRows = 10'000;  // rows held at once, with their names

// The rows' times are wall-clock seconds already: a fold counts them as they stand.
int64_t asStored(clock::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

clock::TimePoint atSeconds(int64_t wall) { return clock::TimePoint(std::chrono::seconds(wall)); }

std::string_view columnView(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return text != nullptr
             ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
             : std::string_view();
}

Status setMark(store::Database& db) {
  Result<store::Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  return store::sql::exec(lease.value().get(),
                   "INSERT OR REPLACE INTO history_marks (name, time_index) VALUES ('incidents', "
                   "'folded')");
}

}  // namespace

Status rebuildIncidents(store::Database& db, const config::EnabledTypeConfig& rules,
                        const store::ProgressLine& progress) {
  int64_t pending = 0;
  {
    Result<store::Database::Lease> lease = db.lend();
    if (!lease) return lease.error();
    sqlite3* connection = lease.value().get();
    Result<std::optional<std::string>> mark = store::sql::markText(connection, "incidents");
    if (!mark) return mark.error();
    if (mark.value()) return Status();
    Result<std::optional<std::string>> any =
        store::sql::queryText(connection, "SELECT 1 FROM incidents LIMIT 1");
    if (!any) return any.error();
    if (!any.value()) {
      Result<int64_t> rows = store::sql::countRowsAfter(connection, "");
      if (!rows) return rows.error();
      pending = rows.value();
    }
  }
  if (pending == 0) return setMark(db);
  progress("[INFO] Finding the incidents in " + std::to_string(pending) + " samples...");

  IncidentRecorder recorder(rules, asStored);
  int64_t found = 0;
  Status failed;
  const auto save = [&](store::Incident& incident) -> Status {
    incident.alert = kAlertUnknown;
    failed = store::saveIncident(db, incident);
    if (failed.ok() && incident.end) ++found;
    return failed;
  };
  std::string cursor;
  std::optional<int64_t> previous;
  std::optional<clock::TimePoint> lastAnswer;
  for (;;) {
    std::vector<std::pair<int64_t, LiveStatus>> batch;
    {
      Result<store::Database::Lease> lease = db.lend();
      if (!lease) return lease.error();
      sqlite3* connection = lease.value().get();
      const store::sql::ConnectionLock lock(connection);
      Result<store::sql::Statement> statement =
          store::sql::prepare(connection,
                       "SELECT time_index, online, tps, online_player, player_list FROM data WHERE "
                       "time_index > ?1 "
                       "ORDER BY time_index LIMIT ?2");
      if (!statement) return statement.error();
      sqlite3_stmt* stmt = statement.value().get();
      Status error = store::sql::bindText(stmt, 1, cursor);
      if (error.ok()) error = store::sql::bindInteger(stmt, 2, kBatchRows);
      if (!error.ok()) return error;
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const std::string_view key = columnView(stmt, 0);
        cursor.assign(key);
        const std::optional<int64_t> time = store::timeIndexSeconds(key);
        if (!time) continue;  // a row no read can show
        LiveStatus status;
        status.isOnline = status.answered = sqlite3_column_int64(stmt, 1) == 1;
        const bool reading = sqlite3_column_type(stmt, 2) == SQLITE_INTEGER ||
                             sqlite3_column_type(stmt, 2) == SQLITE_FLOAT;
        status.tps = reading ? sqlite3_column_double(stmt, 2) : 0;
        status.tpsState = reading ? TpsState::Reading : TpsState::Unknown;
        status.onlinePlayer = sqlite3_column_int64(stmt, 3);
        // The names as stored, already joined: the recorder keeps them as they are.
        status.playerList = {std::string(columnView(stmt, 4))};
        batch.emplace_back(*time, std::move(status));
      }
      if (rc != SQLITE_DONE) return store::sql::errorOf(rc, connection);
    }
    for (auto& [time, status] : batch) {
      if (previous && time - *previous > store::kSessionGapSeconds) {
        recorder.stop(atSeconds(*previous));
        lastAnswer.reset();  // an outage seen first after the gap begins at its first sample
      }
      if (status.isOnline) lastAnswer = atSeconds(time);
      status.lastAnswer = lastAnswer;
      recorder.observe({.now = atSeconds(time), .status = status, .offline = !status.isOnline});
      recorder.flush(save);
      if (!failed.ok()) return failed;
      previous = time;
    }
    if (batch.size() < static_cast<size_t>(kBatchRows)) break;
  }
  if (previous) recorder.stop(atSeconds(*previous));
  recorder.flush(save);
  if (!failed.ok()) return failed;
  progress("[INFO] Found " + std::to_string(found) + " incidents");
  return setMark(db);
}

}  // namespace corvane::monitor
