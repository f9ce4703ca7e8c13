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

// How many samples the fold reads: none when incidents are stored already; nullopt once folded.
Result<std::optional<int64_t>> samplesToFold(store::Database& db) {
  Result<store::Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  sqlite3* connection = lease.value().get();
  Result<std::optional<std::string>> mark = store::sql::markText(connection, "incidents");
  if (!mark) return mark.error();
  if (mark.value()) return std::optional<int64_t>();
  Result<std::optional<std::string>> any =
      store::sql::queryText(connection, "SELECT 1 FROM incidents LIMIT 1");
  if (!any) return any.error();
  if (any.value()) return std::optional<int64_t>(0);
  Result<int64_t> rows = store::sql::countRowsAfter(connection, "");
  if (!rows) return rows.error();
  return std::optional<int64_t>(rows.value());
}

// A stored row of `data` as the status its run saw.
LiveStatus statusOfRow(sqlite3_stmt* stmt) {
  LiveStatus status;
  status.isOnline = status.answered = sqlite3_column_int64(stmt, 1) == 1;
  const bool reading = sqlite3_column_type(stmt, 2) == SQLITE_INTEGER ||
                       sqlite3_column_type(stmt, 2) == SQLITE_FLOAT;
  status.tps = reading ? sqlite3_column_double(stmt, 2) : 0;
  status.tpsState = reading ? TpsState::Reading : TpsState::Unknown;
  status.onlinePlayer = sqlite3_column_int64(stmt, 3);
  // The names as stored, already joined: the recorder keeps them as they are.
  status.playerList = {std::string(columnView(stmt, 4))};
  return status;
}

using Batch = std::vector<std::pair<int64_t, LiveStatus>>;

// Reads the next kBatchRows samples after `cursor` into `batch` and moves `cursor` past them.
Status readBatch(store::Database& db, std::string& cursor, Batch& batch) {
  Result<store::Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  sqlite3* connection = lease.value().get();
  const store::sql::ConnectionLock lock(connection);
  Result<store::sql::Statement> statement = store::sql::prepare(
      connection,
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
    batch.emplace_back(*time, statusOfRow(stmt));
  }
  if (rc != SQLITE_DONE) return store::sql::errorOf(rc, connection);
  return Status();
}

// Feeds the stored samples, oldest first, to a recorder and stores the incidents it finds.
class Fold {
 public:
  Fold(store::Database& db, const config::EnabledTypeConfig& rules)
      : db_(db), recorder_(rules, asStored) {}

  Status add(int64_t time, LiveStatus& status) {
    if (previous_ && time - *previous_ > store::kSessionGapSeconds) {
      recorder_.stop(atSeconds(*previous_));
      lastAnswer_.reset();  // an outage seen first after the gap begins at its first sample
    }
    if (status.isOnline) lastAnswer_ = atSeconds(time);
    status.lastAnswer = lastAnswer_;
    recorder_.observe({.now = atSeconds(time), .status = status, .offline = !status.isOnline});
    previous_ = time;
    return flush();
  }

  // Ends what is open at the last sample.
  Status finish() {
    if (previous_) recorder_.stop(atSeconds(*previous_));
    return flush();
  }

  [[nodiscard]] int64_t found() const { return found_; }

 private:
  Status flush() {
    Status failed;
    recorder_.flush([&](store::Incident& incident) -> Status {
      incident.alert = kAlertUnknown;
      failed = store::saveIncident(db_, incident);
      if (failed.ok() && incident.end) ++found_;
      return failed;
    });
    return failed;
  }

  store::Database& db_;
  IncidentRecorder recorder_;
  int64_t found_ = 0;
  std::optional<int64_t> previous_;
  std::optional<clock::TimePoint> lastAnswer_;
};

}  // namespace

Status rebuildIncidents(store::Database& db, const config::EnabledTypeConfig& rules,
                        const store::ProgressLine& progress) {
  Result<std::optional<int64_t>> pending = samplesToFold(db);
  if (!pending) return pending.error();
  if (!pending.value()) return Status();
  if (*pending.value() == 0) return setMark(db);
  progress("[INFO] Finding the incidents in " + std::to_string(*pending.value()) + " samples...");

  Fold fold(db, rules);
  std::string cursor;
  for (;;) {
    Batch batch;
    Status error = readBatch(db, cursor, batch);
    if (!error.ok()) return error;
    for (auto& [time, status] : batch) {
      error = fold.add(time, status);
      if (!error.ok()) return error;
    }
    if (batch.size() < static_cast<size_t>(kBatchRows)) break;
  }
  Status error = fold.finish();
  if (!error.ok()) return error;
  progress("[INFO] Found " + std::to_string(fold.found()) + " incidents");
  return setMark(db);
}

}  // namespace corvane::monitor
