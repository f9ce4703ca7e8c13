#include "store/forget.h"

#include <chrono>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/log.h"
#include "store/store_sql.h"
#include "store/stored_rows.h"

namespace corvane::monitor {

namespace {

// `list` (names joined by ",") without the names equal to `name`.
std::string withoutName(std::string_view list, std::string_view name) {
  std::string out;
  while (true) {
    const size_t comma = list.find(',');
    const std::string_view each = list.substr(0, comma);
    if (each != name) out.append(out.empty() ? "" : ",").append(each);
    if (comma == std::string_view::npos) return out;
    list.remove_prefix(comma + 1);
  }
}

// Rewrites the file without its free pages, where deleted texts would stay, then copies the
// write-ahead log into it and empties the log.
Status rewriteFile(sqlite3* connection) {
  if (Status error = sql::exec(connection, "VACUUM")) return error;
  return sql::exec(connection, "PRAGMA wal_checkpoint(TRUNCATE)");
}

// Runs `change` (which gives what it changed) in one write transaction on a connection of `db`,
// then rewrites the file when anything changed.
template <class Change>
Result<Forgotten> forgetting(Database& db, Change change) {
  Result<Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  sqlite3* connection = lease.value().get();
  Forgotten forgotten;
  {
    sql::WriteTransaction transaction(connection);
    if (Status error = transaction.begin()) return *error;
    if (Status error = change(connection, forgotten)) return *error;
    if (Status error = transaction.commit()) return *error;
  }
  if (forgotten.rows + forgotten.sessions == 0) return forgotten;
  if (Status error = rewriteFile(connection)) return *error;
  return forgotten;
}

// Runs a statement whose parameter ?1 is `text`; adds its changes to `count`.
Status runWith(sqlite3* connection, std::string_view statement, std::string_view text,
               int64_t& count) {
  Result<sql::Statement> prepared = sql::prepare(connection, statement);
  if (!prepared) return prepared.error();
  if (Status error = sql::bindText(prepared.value().get(), 1, text)) return error;
  if (Status error = sql::run(prepared.value().get())) return error;
  count += sqlite3_changes64(connection);
  return std::nullopt;
}

}  // namespace

Result<Forgotten> forgetPlayer(Database& db, std::string_view name) {
  return forgetting(db, [name](sqlite3* connection, Forgotten& forgotten) -> Status {
    // The rows that name it, read whole before any is changed.
    Result<sql::Statement> select =
        sql::prepare(connection,
                     "SELECT time_index, player_list FROM data "
                     "WHERE instr(',' || player_list || ',', ',' || ?1 || ',') > 0");
    if (!select) return select.error();
    if (Status error = sql::bindText(select.value().get(), 1, name)) return error;
    std::vector<std::pair<std::string, std::string>> rows;
    int rc = 0;
    while ((rc = sqlite3_step(select.value().get())) == SQLITE_ROW) {
      const auto text = [&](int column) {
        const auto* bytes = sqlite3_column_text(select.value().get(), column);
        return std::string(bytes != nullptr ? reinterpret_cast<const char*>(bytes) : "",
                           static_cast<size_t>(sqlite3_column_bytes(select.value().get(), column)));
      };
      rows.emplace_back(text(0), withoutName(text(1), name));
    }
    if (rc != SQLITE_DONE) return sql::errorOf(rc, connection);

    Result<sql::Statement> update =
        sql::prepare(connection, "UPDATE data SET player_list = ?2 WHERE time_index = ?1");
    if (!update) return update.error();
    for (const auto& [timeIndex, list] : rows) {
      sqlite3_stmt* stmt = update.value().get();
      sqlite3_reset(stmt);
      Status error = sql::bindText(stmt, 1, timeIndex);
      if (!error) error = sql::bindText(stmt, 2, list);
      if (!error) error = sql::run(stmt);
      if (error) return error;
    }
    forgotten.rows = static_cast<int64_t>(rows.size());
    return runWith(connection, "DELETE FROM player_sessions WHERE name = ?1", name,
                   forgotten.sessions);
  });
}

Result<Forgotten> forgetNamesBefore(Database& db, std::string_view before) {
  const std::optional<int64_t> seconds = timeIndexSeconds(before);
  if (!seconds) return Error("not a storage time text: " + std::string(before));
  return forgetting(db, [before, seconds](sqlite3* connection, Forgotten& forgotten) -> Status {
    if (Status error = runWith(connection,
                               "UPDATE data SET player_list = '' "
                               "WHERE time_index < ?1 AND player_list <> ''",
                               before, forgotten.rows)) {
      return error;
    }
    return runWith(connection, "DELETE FROM player_sessions WHERE last_seen < CAST(?1 AS INTEGER)",
                   std::to_string(*seconds), forgotten.sessions);
  });
}

void runForgetting(Database& db, int64_t days) {
  if (days <= 0) return;
  const std::string before =
      clock::storageTimeText(std::chrono::system_clock::now() - std::chrono::hours(24) * days);
  const Result<Forgotten> forgotten = forgetNamesBefore(db, before);
  if (!forgotten) {
    log::println("[ERROR] Cannot forget old player names:", forgotten.error());
  } else if (forgotten.value().rows + forgotten.value().sessions > 0) {
    log::print("[INFO] Forgot the player names of " + std::to_string(forgotten.value().rows) +
               " samples and " + std::to_string(forgotten.value().sessions) +
               " sessions older than " + before +
               " (privacy.forgetAfterDays: " + std::to_string(days) + ")");
  }
}

}  // namespace corvane::monitor
