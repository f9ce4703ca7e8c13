#include "store/history_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "store/migrations.h"
#include "store/rollups.h"
#include "store/store_sql.h"

namespace corvane::store {

namespace {

using sql::bindText;
using sql::ConnectionLock;
using sql::errorOf;
using sql::prepare;
using sql::Statement;
using sql::WriteTransaction;

// A row count as a LIMIT value: SQLite reads a negative one as no limit at all.
Status bindLimit(sqlite3_stmt* statement, int index, size_t limit) {
  const auto value = static_cast<sqlite3_int64>(
      std::min<size_t>(limit, static_cast<size_t>(std::numeric_limits<sqlite3_int64>::max())));
  const int rc = sqlite3_bind_int64(statement, index, value);
  if (rc != SQLITE_OK) return errorOf(rc, sqlite3_db_handle(statement));
  return Status();
}

// Runs a read whose parameters `bind` sets and hands each row to `onRow`, which converts it and
// says whether to go on (true) or that the read has what it wants (false). A row that fails to
// convert, or SQLite failing while stepping, fails the whole read. The result set is closed
// before the connection goes back to the pool.
template <class Bind, class OnRow>
Status readRows(Database& db, std::string_view sql, Bind bind, OnRow onRow) {
  Result<Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  const ConnectionLock lock(lease.value().get());
  Result<Statement> statement = prepare(lease.value().get(), sql);
  if (!statement) return statement.error();
  sqlite3_stmt* stmt = statement.value().get();
  if (Status status = bind(stmt); !status.ok()) return status;
  RowReader row(stmt);
  while (true) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return Status();
    if (rc != SQLITE_ROW) return errorOf(rc, lease.value().get());
    const Result<bool> goOn = onRow(row);
    if (!goOn) return goOn.error();
    if (!goOn.value()) return Status();
  }
}

constexpr std::string_view kLaterSql =
    "SELECT time_index, online, tps, online_player, max_player\n"
    "\t\t\t  FROM data WHERE time_index > ? ORDER BY time_index ASC";
constexpr std::string_view kEarlierSql =
    "SELECT time_index, online, tps, online_player, max_player\n"
    "\t          FROM data WHERE time_index < ? ORDER BY time_index DESC LIMIT 60";
constexpr std::string_view kDetailedSql =
    "SELECT time_index, online, tps, online_player, max_player, player_list\n"
    "\t\t\t  FROM data WHERE time_index > ? ORDER BY time_index ASC";
// The later read cut into pages: the same rows in the same order.
constexpr std::string_view kLaterPageSql =
    "SELECT time_index, online, tps, online_player, max_player\n"
    "\t\t\t  FROM data WHERE time_index > ? ORDER BY time_index ASC LIMIT ?";
// Every text is later than the empty one, and a later read's parameter is always a text: numbers,
// which sort before every text, are never in one, and neither is the empty text itself.
constexpr std::string_view kNewestSql =
    "SELECT time_index, online, tps, online_player, max_player\n"
    "\t\t\t  FROM data WHERE time_index > '' ORDER BY time_index DESC LIMIT ?";

// Binds `t` as the one parameter of a read: its storage time text.
auto timeParameter(const clock::ZonedTime& t) {
  return [text = clock::storageTimeText(t)](sqlite3_stmt* stmt) { return bindText(stmt, 1, text); };
}

// Converts each row into a ServerData for `onRow`, with the row's raw time_index text.
template <class OnRow>
auto serverDataRows(OnRow& onRow) {
  return [&onRow](RowReader& row) -> Result<bool> {
    Result<ServerData> data = readServerData(row);
    if (!data) return data.error();
    onRow(row.raw(0), data.value());
    return true;
  };
}

Status streamServerData(Database& db, std::string_view sql, const clock::ZonedTime& t,
                        const RowSink& onRow) {
  const auto keyless = [&onRow](std::string_view, const ServerData& data) { onRow(data); };
  return readRows(db, sql, timeParameter(t), serverDataRows(keyless));
}

constexpr std::string_view kInsertSql =
    "INSERT INTO data (time_index, online, tps, online_player, max_player, player_list) "
    "VALUES (?, ?, ?, ?, ?, ?)";

constexpr std::string_view kInsertTickSql =
    "INSERT INTO tick_times (time_index, mspt_avg, mspt_max) VALUES (?, ?, ?)";

// Stores the tick times of the sample just inserted, where it has them; before its fold, which
// reads them. A failure that cannot pass leaves the row without them.
Status saveTickTimes(sqlite3* connection, Statement& prepared, const Sample& sample) {
  if (!sample.msptAvg || !std::isfinite(*sample.msptAvg)) return Status();
  if (!prepared) {
    Result<Statement> statement = prepare(connection, kInsertTickSql);
    if (!statement) {
      if (statement.error().code() == Error::Code::Transient) return statement.error();
      return Status();
    }
    prepared = std::move(statement).value();
  }
  sqlite3_stmt* insert = prepared.get();
  sqlite3_reset(insert);
  const bool peak = sample.msptMax && std::isfinite(*sample.msptMax);
  Status status = bindText(insert, 1, sample.time);
  if (status.ok()) {
    int rc = sqlite3_bind_double(insert, 2, *sample.msptAvg);
    if (rc == SQLITE_OK) {
      rc = peak ? sqlite3_bind_double(insert, 3, sample.msptMax.value_or(0))
                : sqlite3_bind_null(insert, 3);
    }
    if (rc != SQLITE_OK) status = errorOf(rc, connection);
  }
  if (status.ok()) {
    const int rc = sqlite3_step(insert);
    if (rc != SQLITE_DONE) status = errorOf(rc, connection);
  }
  if (!status.ok() && status.error().code() == Error::Code::Transient) return status;
  return Status();
}

}  // namespace

Status createTable(Database& db) {
  Result<Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  return migrateSchema(lease.value().get());
}

Status saveData(Database& db, const Sample& sample) {
  SaveOutcome outcome = saveSamples(db, std::span(&sample, 1));
  if (!outcome.transient.ok()) return outcome.transient;
  if (!outcome.refused.empty()) return outcome.refused.front().second;
  return Status();
}

SaveOutcome saveSamples(Database& db, std::span<const Sample> samples) {
  SaveOutcome outcome;
  // A failure that is no one row's own: transient, or every row's refusal.
  const auto failAll = [&](Error error) {
    outcome.refused.clear();
    if (error.code() == Error::Code::Transient) {
      outcome.transient = std::move(error);
    } else {
      for (size_t i = 0; i < samples.size(); ++i) outcome.refused.emplace_back(i, error);
    }
    return std::move(outcome);
  };
  if (samples.empty()) return outcome;
  Result<Database::Lease> lease = db.lend();
  if (!lease) {
    // No connection: the file could not be opened, which may pass whatever SQLite said.
    return failAll(Error(lease.error().text(), Error::Code::Transient));
  }
  sqlite3* connection = lease.value().get();
  const ConnectionLock lock(connection);
  WriteTransaction transaction(connection);
  if (Status status = transaction.begin(); !status.ok()) return failAll(status.error());
  // One statement for all: the same text saveData runs, prepared once.
  Result<Statement> prepared = prepare(connection, kInsertSql);
  if (!prepared) return failAll(prepared.error());
  sqlite3_stmt* insert = prepared.value().get();
  Statement tickInsert;  // prepared at the first sample with tick times
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& sample = samples[i];
    sqlite3_reset(insert);
    if (Status status = bindSample(insert, sample); !status.ok()) {
      outcome.refused.emplace_back(i, status.error());
      continue;
    }
    const int rc = sqlite3_step(insert);
    if (rc == SQLITE_DONE) {
      if (Status status = saveTickTimes(connection, tickInsert, sample); !status.ok()) {
        return failAll(status.error());  // transient: the only failure it passes on
      }
      // A fold that fails for good keeps the row and leaves the rollups to the next start.
      if (Status failed = foldStoredRow(connection, sample); !failed.ok()) {
        return failAll(failed.error());  // transient: the only failure a fold passes on
      }
      continue;
    }
    Error error = errorOf(rc, connection);
    if (error.code() == Error::Code::Transient) return failAll(std::move(error));
    outcome.refused.emplace_back(i, std::move(error));  // the statement alone is undone
  }
  if (Status status = transaction.commit(); !status.ok()) return failAll(status.error());
  return outcome;
}

Status getLaterData(Database& db, const clock::ZonedTime& t, const RowSink& onRow) {
  return streamServerData(db, kLaterSql, t, onRow);
}

Result<std::vector<ServerData>> getEarlierData(Database& db, const clock::ZonedTime& t) {
  std::vector<ServerData> list;
  const Status status = streamServerData(db, kEarlierSql, t,
                                         [&list](const ServerData& data) { list.push_back(data); });
  if (!status.ok()) return status.error();
  reverse(list);
  return list;
}

Status getLaterPage(Database& db, std::string_view after, size_t limit, const KeyedRowSink& onRow) {
  const auto bind = [after, limit](sqlite3_stmt* stmt) {
    if (Status status = bindText(stmt, 1, after); !status.ok()) return status;
    return bindLimit(stmt, 2, limit);
  };
  return readRows(db, kLaterPageSql, bind, serverDataRows(onRow));
}

Status getNewestData(Database& db, size_t limit, const KeyedRowSink& onRow) {
  const auto bind = [limit](sqlite3_stmt* stmt) { return bindLimit(stmt, 1, limit); };
  return readRows(db, kNewestSql, bind, serverDataRows(onRow));
}

Result<std::optional<DetailedInfo>> getDetailedData(Database& db, const clock::ZonedTime& t) {
  std::optional<DetailedInfo> first;
  // Only the oldest row is wanted, so stepping ends after it: the ordered range is served by the
  // key's index, and this costs one lookup however many rows follow.
  const auto readFirst = [&first](RowReader& row) -> Result<bool> {
    Result<DetailedInfo> info = readDetailedInfo(row);
    if (!info) return info.error();
    first = std::move(info).value();
    return false;
  };
  if (Status status = readRows(db, kDetailedSql, timeParameter(t), readFirst); !status.ok()) {
    return status.error();
  }
  return first;
}

void reverse(std::vector<ServerData>& list) { std::reverse(list.begin(), list.end()); }

}  // namespace corvane::store
