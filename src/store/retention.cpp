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
  // A deletion by the key's index: the oldest rows, one batch at a time.
  Result<sql::Statement> statement = sql::prepare(
      connection,
      "DELETE FROM data WHERE time_index IN (SELECT time_index FROM data WHERE time_index < ?1 "
      "ORDER BY time_index LIMIT ?2)");
  if (!statement) return statement.error();
  sqlite3_stmt* stmt = statement.value().get();
  int64_t deleted = 0;
  for (;;) {
    sql::WriteTransaction transaction(connection);
    if (Status error = transaction.begin()) return *error;
    sqlite3_reset(stmt);
    Status error = sql::bindText(stmt, 1, before);
    if (!error) error = sql::bindInteger(stmt, 2, static_cast<int64_t>(std::max<size_t>(batch, 1)));
    if (!error) error = sql::run(stmt);
    if (error) return *error;
    const int64_t changes = sqlite3_changes64(connection);
    if (Status error = transaction.commit()) return *error;
    deleted += changes;
    if (changes < static_cast<int64_t>(batch)) return deleted;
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
