/*
 * Deletes samples older than a cut-off, with the tick times stored beside them, in batches that
 * each have their own transaction. runRetention turns a number of days into a time text, passes it
 * to deleteRowsBefore and logs the outcome. Both deletions are prepared once on one leased
 * connection and run again for each batch until neither fills one.
 */
#include "store/retention.h"

#include <chrono>
#include <string>

#include "common/clock.h"
#include "common/log.h"
#include "store/store_sql.h"

namespace corvane::store {

Result<int64_t> deleteRowsBefore(Database& db, std::string_view before, size_t batch) {
  Result<Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  sqlite3* connection = lease.value().get();
  // A deletion by the key's index: the oldest rows, one batch at a time, and the tick times
  // stored beside them.
  Result<sql::Statement> statement = sql::prepare(
      connection,
      "DELETE FROM data WHERE time_index IN (SELECT time_index FROM data WHERE time_index < ?1 "
      "ORDER BY time_index LIMIT ?2)");
  if (!statement) return statement.error();
  Result<sql::Statement> ticks = sql::prepare(
      connection,
      "DELETE FROM tick_times WHERE time_index IN (SELECT time_index FROM tick_times WHERE "
      "time_index < ?1 ORDER BY time_index LIMIT ?2)");
  if (!ticks) return ticks.error();
  const auto deleteBatch = [&](sqlite3_stmt* stmt) -> Result<int64_t> {
    // SQLite refuses to bind to a statement that was stepped and not reset, and later passes run
    // the same statement again.
    sqlite3_reset(stmt);
    Status error = sql::bindText(stmt, 1, before);
    if (error.ok()) error = sql::bindInteger(stmt, 2, static_cast<int64_t>(std::max<size_t>(batch, 1)));
    if (error.ok()) error = sql::run(stmt);
    if (!error.ok()) return error.error();
    // The count belongs to the connection's latest change, so it is read before the other deletion
    // runs.
    return static_cast<int64_t>(sqlite3_changes64(connection));
  };
  int64_t deleted = 0;
  for (;;) {
    sql::WriteTransaction transaction(connection);
    if (Status status = transaction.begin(); !status.ok()) return status.error();
    const Result<int64_t> rows = deleteBatch(statement.value().get());
    if (!rows) return rows.error();
    const Result<int64_t> tickRows = deleteBatch(ticks.value().get());
    if (!tickRows) return tickRows.error();
    if (Status status = transaction.commit(); !status.ok()) return status.error();
    deleted += rows.value();
    const auto full = static_cast<int64_t>(batch);
    // Both tables must come up short, as either may hold more old rows than the other. With 4500
    // old rows in each and a batch of 2000, the passes delete 2000, 2000 and 500, and the third
    // returns.
    if (rows.value() < full && tickRows.value() < full) return deleted;
  }
}

void runRetention(Database& db, int64_t keepDays) {
  if (keepDays <= 0) return;
  const std::string before =
      clock::storageTimeText(std::chrono::system_clock::now() - std::chrono::hours(24) * keepDays);
  const Result<int64_t> deleted = deleteRowsBefore(db, before);
  if (!deleted) {
    log::println("[ERROR] Cannot delete old samples:", deleted.error());
  } else if (deleted.value() > 0) {
    log::print("[INFO] Deleted " + std::to_string(deleted.value()) + " samples older than " +
               before + " (history.keepDays: " + std::to_string(keepDays) + ")");
  }
}

}  // namespace corvane::store
