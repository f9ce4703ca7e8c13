#include "store/forget.h"

#include <chrono>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/log.h"
#include "store/store_sql.h"
#include "store/stored_rows.h"

namespace corvane::store {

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
  if (Status status = sql::exec(connection, "VACUUM"); !status.ok()) return status;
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
    if (Status status = transaction.begin(); !status.ok()) return status.error();
    if (Status status = change(connection, forgotten); !status.ok()) return status.error();
    if (Status status = transaction.commit(); !status.ok()) return status.error();
  }
  if (forgotten.rows + forgotten.sessions + forgotten.incidents == 0) return forgotten;
  if (Status status = rewriteFile(connection); !status.ok()) return status.error();
  return forgotten;
}

// Runs a statement whose parameter ?1 is `text`; adds its changes to `count`.
Status runWith(sqlite3* connection, std::string_view statement, std::string_view text,
               int64_t& count) {
  Result<sql::Statement> prepared = sql::prepare(connection, statement);
  if (!prepared) return prepared.error();
  if (Status status = sql::bindText(prepared.value().get(), 1, text); !status.ok()) return status;
  if (Status status = sql::run(prepared.value().get()); !status.ok()) return status;
  count += sqlite3_changes64(connection);
  return Status();
}

// Drops `name` from the player lists of `table` (keyed by `key`; both fixed names of this file,
// never outside text), the rows that name it read whole before any is changed; adds how many
// rows changed to `count`.
Status dropName(sqlite3* connection, const std::string& table, const std::string& key,
                std::string_view name, int64_t& count) {
  Result<sql::Statement> select = sql::prepare(
      connection, "SELECT " + key + ", player_list FROM " + table +
                      " WHERE instr(',' || player_list || ',', ',' || ?1 || ',') > 0");
  if (!select) return select.error();
  if (Status status = sql::bindText(select.value().get(), 1, name); !status.ok()) return status;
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

  Result<sql::Statement> update = sql::prepare(
      connection, "UPDATE " + table + " SET player_list = ?2 WHERE " + key + " = ?1");
  if (!update) return update.error();
  for (const auto& [rowKey, list] : rows) {
    sqlite3_stmt* stmt = update.value().get();
    sqlite3_reset(stmt);
    Status status = sql::bindText(stmt, 1, rowKey);
    if (status.ok()) status = sql::bindText(stmt, 2, list);
    if (status.ok()) status = sql::run(stmt);
    if (!status.ok()) return status;
  }
  count += static_cast<int64_t>(rows.size());
  return Status();
}

}  // namespace

Result<Forgotten> forgetPlayer(Database& db, std::string_view name) {
  return forgetting(db, [name](sqlite3* connection, Forgotten& forgotten) -> Status {
    if (Status status = dropName(connection, "data", "time_index", name, forgotten.rows);
        !status.ok()) {
      return status;
    }
    if (Status status = dropName(connection, "incidents", "id", name, forgotten.incidents);
        !status.ok()) {
      return status;
    }
    return runWith(connection, "DELETE FROM player_sessions WHERE name = ?1", name,
                   forgotten.sessions);
  });
}

Result<Forgotten> forgetNamesBefore(Database& db, std::string_view before) {
  const std::optional<int64_t> seconds = timeIndexSeconds(before);
  if (!seconds) return Error("not a storage time text: " + std::string(before));
  return forgetting(db, [before, seconds](sqlite3* connection, Forgotten& forgotten) -> Status {
    if (Status status = runWith(connection,
                                "UPDATE data SET player_list = '' "
                                "WHERE time_index < ?1 AND player_list <> ''",
                                before, forgotten.rows);
        !status.ok()) {
      return status;
    }
    if (Status status = runWith(connection,
                                "UPDATE incidents SET player_list = '' "
                                "WHERE start < CAST(?1 AS INTEGER) AND player_list <> ''",
                                std::to_string(*seconds), forgotten.incidents);
        !status.ok()) {
      return status;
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

}  // namespace corvane::store
