/*
 * Creates the incidents table, writes and closes its rows, and reads a time range back as a report
 * that can be written as JSON. A missing end, duration or reading is an empty optional in memory,
 * NULL in the table and null in the JSON. The id ties a struct to its row: saveIncident sets it on
 * insert and looks the row up by it later, so a caller must pass the same incident again while it
 * goes on.
 */
#include "store/incidents.h"

#include <cmath>
#include <string_view>
#include <type_traits>

#include "store/store_sql.h"

namespace corvane::store {

namespace {

// SQLite numbers an INTEGER PRIMARY KEY from 1 in an empty table, which leaves 0 free to mean "not
// stored yet". A NULL end marks an incident that still lasts. The index serves both the range test
// on start and the newest-first order of getIncidents.
constexpr const char* kCreateIncidents =
    "CREATE TABLE IF NOT EXISTS incidents (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, "
    "start INTEGER NOT NULL, end INTEGER, seconds INTEGER, worst_tps REAL, "
    "players INTEGER NOT NULL, player_list TEXT NOT NULL, alert TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS incidents_by_start ON incidents (start);";

Status bindOptional(sqlite3_stmt* stmt, int index, const std::optional<int64_t>& value) {
  if (value) return sql::bindInteger(stmt, index, *value);
  if (const int rc = sqlite3_bind_null(stmt, index); rc != SQLITE_OK) {
    return sql::errorOf(rc, sqlite3_db_handle(stmt));
  }
  return Status();
}

Status bindOptional(sqlite3_stmt* stmt, int index, const std::optional<double>& value) {
  const int rc = value ? sqlite3_bind_double(stmt, index, *value) : sqlite3_bind_null(stmt, index);
  if (rc != SQLITE_OK) return sql::errorOf(rc, sqlite3_db_handle(stmt));
  return Status();
}

// Binds the columns after the id, kind to alert, to ?2 .. ?9.
Status bindIncident(sqlite3_stmt* stmt, const Incident& incident) {
  // Each bind runs only if those before it worked, so the first error is the one returned. ?1 is
  // left to the caller, as only the UPDATE has an id to bind.
  Status error = sql::bindText(stmt, 2, incident.kind);
  if (error.ok()) error = sql::bindInteger(stmt, 3, incident.start);
  if (error.ok()) error = bindOptional(stmt, 4, incident.end);
  if (error.ok()) error = bindOptional(stmt, 5, incident.seconds);
  if (error.ok()) error = bindOptional(stmt, 6, incident.worstTps);
  if (error.ok()) error = sql::bindInteger(stmt, 7, incident.players);
  if (error.ok()) error = sql::bindText(stmt, 8, incident.playerList);
  if (error.ok()) error = sql::bindText(stmt, 9, incident.alert);
  return error;
}

std::string columnText(sqlite3_stmt* stmt, int column) {
  // The text is fetched before its byte count, because fetching may convert the value and the
  // count must be that of the converted text. SQL NULL gives a null pointer, hence the empty
  // string.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return text != nullptr
             ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
             : std::string();
}

template <class T>
std::optional<T> columnOptional(sqlite3_stmt* stmt, int column) {
  // Asked first because the readers below turn NULL into 0, which would make a lasting incident
  // look ended in 1970.
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  if constexpr (std::is_same_v<T, double>) {
    return sqlite3_column_double(stmt, column);
  } else {
    return sqlite3_column_int64(stmt, column);
  }
}

}  // namespace

Status createIncidentTable(sqlite3* connection) { return sql::exec(connection, kCreateIncidents); }

Status saveIncident(Database& db, Incident& incident) {
  Result<Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  sqlite3* connection = lease.value().get();
  // The change count and the last inserted rowid belong to the connection, not to a statement, so
  // the lock is held until they are read; another write in between would replace them.
  const sql::ConnectionLock lock(connection);
  if (incident.id != 0) {
    Result<sql::Statement> update = sql::prepare(
        connection,
        "UPDATE incidents SET kind = ?2, start = ?3, end = ?4, seconds = ?5, worst_tps = ?6, "
        "players = ?7, player_list = ?8, alert = ?9 WHERE id = ?1");
    if (!update) return update.error();
    Status error = sql::bindInteger(update.value().get(), 1, incident.id);
    if (error.ok()) error = bindIncident(update.value().get(), incident);
    // SQLite counts a matched row as changed even when its values stay the same, so a count of
    // zero below means that no row has this id.
    if (error.ok()) error = sql::run(update.value().get());
    if (!error.ok()) return error;
    // A file replaced meanwhile has no such row: the incident goes on in a row of its own there.
    if (sqlite3_changes64(connection) > 0) return Status();
  }
  Result<sql::Statement> insert = sql::prepare(
      connection,
      "INSERT INTO incidents (kind, start, end, seconds, worst_tps, players, player_list, alert) "
      "VALUES (?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!insert) return insert.error();
  Status error = bindIncident(insert.value().get(), incident);
  if (error.ok()) error = sql::run(insert.value().get());
  if (!error.ok()) return error;
  // Set only once the row exists: after a failed insert the id is unchanged, and the next save
  // reaches the insert again.
  incident.id = sqlite3_last_insert_rowid(connection);
  return Status();
}

// Must run before new incidents are recorded, since it ends every row without an end, a live one
// included.
Status closeOpenIncidents(Database& db) {
  Result<Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  sqlite3* connection = lease.value().get();
  Result<std::optional<std::string>> newest =
      sql::queryText(connection, "SELECT max(time_index) FROM data");
  if (!newest) return newest.error();
  const std::optional<int64_t> last =
      newest.value() ? timeIndexSeconds(*newest.value()) : std::nullopt;
  // The two-argument max gives NULL when either argument is NULL, so coalesce first puts start in
  // place of a missing sample time. With start 1000, a newest sample at 1300 gives end 1300 and
  // 300 seconds; one at 900, or none, gives end 1000 and 0 seconds.
  Result<sql::Statement> statement =
      sql::prepare(connection,
                   "UPDATE incidents SET end = max(start, coalesce(?1, start)), "
                   "seconds = max(start, coalesce(?1, start)) - start WHERE end IS NULL");
  if (!statement) return statement.error();
  if (Status status = bindOptional(statement.value().get(), 1, last); !status.ok()) return status;
  return sql::run(statement.value().get());
}

Result<IncidentsReport> getIncidents(Database& db, const PlayersRange& range) {
  Result<Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  sqlite3* connection = lease.value().get();
  const sql::ConnectionLock lock(connection);
  IncidentsReport report{range.from, range.to, 0, {}};
  // With from 1000 and to 2000, an incident that ended at 1000 is included and one that began at
  // 2000 is not.
  constexpr std::string_view kInRange =
      " FROM incidents WHERE start < ?2 AND (end IS NULL OR end >= ?1)";
  // The first pass counts and the second lists under the same condition, so 1500 matches give a
  // total of 1500 but 1000 rows. The id settles the order of equal starts.
  for (const bool listing : {false, true}) {
    const std::string text =
        listing ? std::string(
                      "SELECT id, kind, start, end, seconds, worst_tps, players, "
                      "player_list, alert") +
                      std::string(kInRange) + " ORDER BY start DESC, id DESC LIMIT " +
                      std::to_string(kIncidentsListed)
                : "SELECT count(*)" + std::string(kInRange);
    Result<sql::Statement> statement = sql::prepare(connection, text);
    if (!statement) return statement.error();
    sqlite3_stmt* stmt = statement.value().get();
    Status error = sql::bindInteger(stmt, 1, range.from);
    if (error.ok()) error = sql::bindInteger(stmt, 2, range.to);
    if (!error.ok()) return error.error();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (!listing) {
        report.total = sqlite3_column_int64(stmt, 0);
        continue;
      }
      report.incidents.push_back({.id = sqlite3_column_int64(stmt, 0),
                                  .kind = columnText(stmt, 1),
                                  .start = sqlite3_column_int64(stmt, 2),
                                  .end = columnOptional<int64_t>(stmt, 3),
                                  .seconds = columnOptional<int64_t>(stmt, 4),
                                  .worstTps = columnOptional<double>(stmt, 5),
                                  .players = sqlite3_column_int64(stmt, 6),
                                  .playerList = columnText(stmt, 7),
                                  .alert = columnText(stmt, 8)});
    }
    // The loop also stops on an error; the rows read so far are then dropped with the report.
    if (rc != SQLITE_DONE) return sql::errorOf(rc, connection);
  }
  return report;
}

namespace {

void writeTime(json::Writer& out, const std::optional<int64_t>& seconds) {
  if (seconds) {
    out.string(clock::rfc3339Text(wallTime(*seconds)));
  } else {
    out.null();
  }
}

}  // namespace

void writeJson(json::Writer& out, const IncidentsReport& report) {
  out.beginObject().key("from");
  writeTime(out, report.from);
  out.key("to");
  writeTime(out, report.to);
  out.key("total").integer(report.total).key("incidents").beginArray();
  for (const Incident& incident : report.incidents) {
    out.beginObject().key("kind").string(incident.kind).key("start");
    writeTime(out, incident.start);
    out.key("end");
    writeTime(out, incident.end);
    out.key("duration");
    if (incident.seconds) {
      out.integer(*incident.seconds);
    } else {
      out.null();
    }
    out.key("worst_tps");
    // A stored number that is not finite (written by another tool) reads as no reading.
    if (incident.worstTps && std::isfinite(*incident.worstTps)) {
      out.number(*incident.worstTps);
    } else {
      out.null();
    }
    out.key("players").integer(incident.players).key("player_list").beginArray();
    std::string_view names = incident.playerList;
    // "a,b" gives two names, and an empty text gives an empty array rather than one empty name.
    // Without a further comma the rest is the last name and the view is emptied, which ends the
    // loop.
    while (!names.empty()) {
      const size_t comma = names.find(',');
      out.string(names.substr(0, comma));
      names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
    out.endArray().key("alert").string(incident.alert).endObject();
  }
  out.endArray().endObject();
}

}  // namespace corvane::store
