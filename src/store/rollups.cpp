#include "store/rollups.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "store/sessions.h"
#include "store/store_sql.h"

namespace corvane::store {

namespace {

constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 3600;
// Rows folded per transaction at start: long enough to be quick, short enough to show progress.
constexpr int64_t kFoldBatchRows = 250'000;

struct RollupTable {
  const char* name;
  int64_t seconds;
  const char* total;  // the name in history_marks of the samples it holds, a decimal text
};
constexpr std::array<RollupTable, 2> kRollups{{{"rollup_minute", kMinute, "rollup_minute samples"},
                                               {"rollup_hour", kHour, "rollup_hour samples"}}};

// The MSPT columns, which the second layout added to both tables (addMsptColumns).
constexpr const char* kMsptColumns[][2] = {{"mspt_samples", "INTEGER NOT NULL DEFAULT 0"},
                                          {"mspt_sum", "REAL NOT NULL DEFAULT 0"},
                                          {"mspt_max", "REAL"}};

constexpr const char* kCreateRollups =
    "CREATE TABLE IF NOT EXISTS rollup_minute (bucket INTEGER PRIMARY KEY, samples INTEGER NOT "
    "NULL, online_samples INTEGER NOT NULL, tps_samples INTEGER NOT NULL, tps_min REAL, tps_sum "
    "REAL NOT NULL, tps_max REAL, players_max INTEGER, players_sum REAL NOT NULL, capacity "
    "INTEGER, mspt_samples INTEGER NOT NULL DEFAULT 0, mspt_sum REAL NOT NULL DEFAULT 0, mspt_max "
    "REAL);\n"
    "CREATE TABLE IF NOT EXISTS rollup_hour (bucket INTEGER PRIMARY KEY, samples INTEGER NOT "
    "NULL, online_samples INTEGER NOT NULL, tps_samples INTEGER NOT NULL, tps_min REAL, tps_sum "
    "REAL NOT NULL, tps_max REAL, players_max INTEGER, players_sum REAL NOT NULL, capacity "
    "INTEGER, mspt_samples INTEGER NOT NULL DEFAULT 0, mspt_sum REAL NOT NULL DEFAULT 0, mspt_max "
    "REAL);\n"
    "CREATE TABLE IF NOT EXISTS history_marks (name TEXT PRIMARY KEY, time_index TEXT NOT NULL);";

// The rows of `data` that `condition` picks, each in the columns of a rollup row of one second,
// with the tick times stored beside it. A TPS counts when the sample is online and its TPS a
// finite number (another tool may have stored an infinity or a text); a sample's MSPT maximum is
// its window's slow end, or its mean where the kind gives none.
std::string rawRows(std::string_view condition) {
  constexpr std::string_view kKnown =
      "(online = 1 AND typeof(tps) IN ('integer', 'real') AND abs(tps) <= 1.7976931348623157e308)";
  const std::string tps = "CASE WHEN " + std::string(kKnown) + " THEN tps END";
  return "SELECT CAST(strftime('%s', time_index) AS INTEGER) AS bucket, 1 AS samples, "
         "online = 1 AS online_samples, " +
         std::string(kKnown) + " AS tps_samples, " + tps + " AS tps_min, coalesce(" + tps +
         ", 0) AS tps_sum, " + tps +
         " AS tps_max, online_player AS players_max, "
         "coalesce(online_player, 0) AS players_sum, "
         "CASE WHEN online = 1 THEN max_player END AS capacity, "
         "mspt_avg IS NOT NULL AS mspt_samples, coalesce(mspt_avg, 0) AS mspt_sum, "
         "coalesce(tick_times.mspt_max, mspt_avg) AS mspt_max "
         "FROM data LEFT JOIN tick_times USING (time_index) WHERE " +
         std::string(condition);
}

// How rollup rows merge into one: the one aggregation both the folds and the range read use.
constexpr const char* kMerged =
    "sum(samples), sum(online_samples), sum(tps_samples), min(tps_min), total(tps_sum), "
    "max(tps_max), max(players_max), total(players_sum), max(capacity), sum(mspt_samples), "
    "total(mspt_sum), max(mspt_max)";

// Folds the rows of `data` that `condition` picks into `table`: new buckets are inserted, known
// ones merged with what they hold. min() and max() of SQLite give NULL when either side is.
std::string foldSql(const RollupTable& table, std::string_view condition) {
  const std::string width = std::to_string(table.seconds);
  return std::string("INSERT INTO ") + table.name +
         " (bucket, samples, online_samples, tps_samples, tps_min, tps_sum, tps_max, "
         "players_max, players_sum, capacity, mspt_samples, mspt_sum, mspt_max) SELECT bucket / " +
         width + ", " + kMerged + " FROM (" + rawRows(condition) +
         ") WHERE bucket IS NOT NULL GROUP BY bucket / " + width +
         " ON CONFLICT (bucket) DO UPDATE SET samples = samples + excluded.samples, "
         "online_samples = online_samples + excluded.online_samples, "
         "tps_samples = tps_samples + excluded.tps_samples, "
         "tps_min = coalesce(min(tps_min, excluded.tps_min), tps_min, excluded.tps_min), "
         "tps_sum = tps_sum + excluded.tps_sum, "
         "tps_max = coalesce(max(tps_max, excluded.tps_max), tps_max, excluded.tps_max), "
         "players_max = coalesce(max(players_max, excluded.players_max), players_max, "
         "excluded.players_max), players_sum = players_sum + excluded.players_sum, "
         "capacity = coalesce(max(capacity, excluded.capacity), capacity, excluded.capacity), "
         "mspt_samples = mspt_samples + excluded.mspt_samples, "
         "mspt_sum = mspt_sum + excluded.mspt_sum, "
         "mspt_max = coalesce(max(mspt_max, excluded.mspt_max), mspt_max, excluded.mspt_max)";
}

constexpr const char* kMarkName = "rollups";
// Left by a fold that failed for good: the next start rebuilds the rollups.
constexpr const char* kRebuildName = "rollups rebuild";

constexpr std::string_view kRaiseMark =
    "INSERT INTO history_marks (name, time_index) VALUES ('rollups', ?1) ON CONFLICT (name) DO "
    "UPDATE SET time_index = max(time_index, excluded.time_index)";

// Adds ?2 samples to the total named ?1.
constexpr std::string_view kAddToTotal =
    "INSERT INTO history_marks (name, time_index) VALUES (?1, ?2) ON CONFLICT (name) DO UPDATE "
    "SET time_index = CAST(time_index AS INTEGER) + CAST(excluded.time_index AS INTEGER)";

// Prepares `sqlText`, whose picked rows lie from ?1 (or at ?1 alone when `last` is empty) to ?2.
Result<sql::Statement> prepareForRows(sqlite3* connection, const std::string& sqlText,
                                      std::string_view first, std::string_view last) {
  Result<sql::Statement> statement = sql::prepare(connection, sqlText);
  if (!statement) return statement;
  if (Status status = sql::bindText(statement.value().get(), 1, first); !status.ok()) {
    return status.error();
  }
  if (!last.empty()) {
    if (Status status = sql::bindText(statement.value().get(), 2, last); !status.ok()) {
      return status.error();
    }
  }
  return statement;
}

// Folds the rows that `condition` picks into both rollups, adds them to both totals, and raises
// the mark past them.
Status foldRows(sqlite3* connection, std::string_view condition, std::string_view first,
                std::string_view last) {
  // What the folds add to each rollup: the picked rows whose time SQLite's date functions read.
  Result<sql::Statement> count =
      prepareForRows(connection,
                     "SELECT count(*) FROM data WHERE " + std::string(condition) +
                         " AND strftime('%s', time_index) IS NOT NULL",
                     first, last);
  if (!count) return count.error();
  if (const int rc = sqlite3_step(count.value().get()); rc != SQLITE_ROW) {
    return sql::errorOf(rc, connection);
  }
  const int64_t samples = sqlite3_column_int64(count.value().get(), 0);
  Result<sql::Statement> total = sql::prepare(connection, kAddToTotal);
  if (!total) return total.error();
  for (const RollupTable& table : kRollups) {
    Result<sql::Statement> fold =
        prepareForRows(connection, foldSql(table, condition), first, last);
    if (!fold) return fold.error();
    if (Status status = sql::run(fold.value().get()); !status.ok()) return status;
    sqlite3_reset(total.value().get());
    Status status = sql::bindText(total.value().get(), 1, table.total);
    if (status.ok()) status = sql::bindInteger(total.value().get(), 2, samples);
    if (status.ok()) status = sql::run(total.value().get());
    if (!status.ok()) return status;
  }
  Result<sql::Statement> mark = sql::prepare(connection, kRaiseMark);
  if (!mark) return mark.error();
  if (Status status = sql::bindText(mark.value().get(), 1, last.empty() ? first : last);
      !status.ok()) {
    return status;
  }
  return sql::run(mark.value().get());
}

// The samples each rollup holds by the totals in history_marks; none when either is missing (a
// file folded before they were kept), an error when one cannot be read as a number.
Result<std::optional<std::array<int64_t, 2>>> readTotals(sqlite3* connection) {
  std::array<int64_t, 2> totals{};
  for (size_t i = 0; i < kRollups.size(); ++i) {
    const auto text = sql::markText(connection, kRollups[i].total);
    if (!text) return text.error();
    if (!text.value()) return std::optional<std::array<int64_t, 2>>();
    const std::string& digits = *text.value();
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), totals[i]);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
      return Error(std::string(kRollups[i].total) + " is not a number");
    }
  }
  return std::optional(totals);
}

// For a file whose rollups were folded before their totals were kept: both rollups must hold the
// same samples, some of them once the mark says rows were folded (a table lost and made again
// empty breaks one of these). Their totals are then kept from here on; should they not go in,
// the next start measures again.
bool measuredConsistent(sqlite3* connection, const std::string& mark) {
  const auto minutes =
      sql::queryText(connection, "SELECT coalesce(sum(samples), 0) FROM rollup_minute");
  const auto hours =
      sql::queryText(connection, "SELECT coalesce(sum(samples), 0) FROM rollup_hour");
  if (!minutes || !hours || minutes.value() != hours.value()) return false;
  if (!mark.empty() && minutes.value() == std::optional<std::string>("0")) {
    const auto folded = sql::queryText(
        connection,
        "SELECT 1 FROM data WHERE time_index <= ?1 AND strftime('%s', time_index) IS NOT NULL "
        "LIMIT 1",
        mark);
    if (!folded || folded.value()) return false;
  }
  Result<sql::Statement> keep = sql::prepare(
      connection,
      "INSERT OR REPLACE INTO history_marks (name, time_index) VALUES ('rollup_minute samples', "
      "?1), ('rollup_hour samples', ?1)");
  if (keep && sql::bindText(keep.value().get(), 1, *minutes.value()).ok()) {
    (void)sql::run(keep.value().get());
  }
  return true;
}

// Whether the rollup tables can be trusted: each can take a fold (a table of another shape fails
// its preparation), no fold has failed for good, and the totals kept with the folds agree with
// one another, with the mark, and with the tables, each of which holds rows exactly when its
// total says it holds samples (a table lost and made again empty, or emptied, breaks this).
bool rollupsConsistent(sqlite3* connection, const std::string& mark) {
  for (const RollupTable& table : kRollups) {
    if (!sql::prepare(connection, foldSql(table, "time_index = ?1"))) return false;
  }
  if (!sql::prepare(connection, kRaiseMark) || !sql::prepare(connection, kAddToTotal)) {
    return false;
  }
  const auto rebuildNote = sql::markText(connection, kRebuildName);
  if (!rebuildNote || rebuildNote.value()) return false;
  const Result<std::optional<std::array<int64_t, 2>>> kept = readTotals(connection);
  if (!kept) return false;
  if (!kept.value()) return measuredConsistent(connection, mark);
  const std::array<int64_t, 2>& totals = *kept.value();
  if (totals[0] != totals[1] || (mark.empty() && totals[0] != 0)) return false;
  for (size_t i = 0; i < kRollups.size(); ++i) {
    const auto any =
        sql::queryText(connection, std::string("SELECT 1 FROM ") + kRollups[i].name + " LIMIT 1");
    if (!any || any.value().has_value() != (totals[i] > 0)) return false;
  }
  return true;
}

// Drops the rollups and their own marks; a marks table that cannot be written goes as well.
Status rebuildRollupTables(sqlite3* connection) {
  if (Status status = sql::exec(
          connection, "DROP TABLE IF EXISTS rollup_minute; DROP TABLE IF EXISTS rollup_hour;");
      !status.ok()) {
    return status;
  }
  if (!sql::exec(connection,
                 "DELETE FROM history_marks WHERE name IN ('rollups', 'rollups rebuild', "
                 "'rollup_minute samples', 'rollup_hour samples')")
           .ok()) {
    if (Status status = sql::exec(connection, "DROP TABLE IF EXISTS history_marks"); !status.ok()) {
      return status;
    }
  }
  return createRollupTables(connection);
}

// Where the batch after `mark` ends: at its kFoldBatchRows-th row, or at the last row; nothing
// when no row follows the mark.
Result<std::optional<std::string>> batchEnd(sqlite3* connection, const std::string& mark) {
  Result<std::optional<std::string>> last =
      sql::queryText(connection,
                     "SELECT time_index FROM data WHERE time_index > ?1 ORDER BY time_index "
                     "LIMIT 1 OFFSET ?2",
                     mark, kFoldBatchRows - 1);
  if (!last || last.value()) return last;
  return sql::queryText(connection, "SELECT max(time_index) FROM data WHERE time_index > ?1",
                        mark);
}

}  // namespace

Status createRollupTables(sqlite3* connection) {
  if (Status status = sql::exec(connection, kCreateRollups); !status.ok()) return status;
  return createSessionTable(connection);
}

Status addMsptColumns(sqlite3* connection) {
  for (const RollupTable& table : kRollups) {
    Result<std::optional<std::string>> exists = sql::queryText(
        connection, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1",
        table.name);
    if (!exists) return exists.error();
    if (!exists.value()) continue;  // made in the newest layout at the start's fold
    for (const auto& [column, type] : kMsptColumns) {
      Result<std::optional<std::string>> has = sql::queryText(
          connection,
          std::string("SELECT name FROM pragma_table_info('") + table.name + "') WHERE name = ?1",
          column);
      if (!has) return has.error();
      if (has.value()) continue;
      const std::string alter =
          std::string("ALTER TABLE ") + table.name + " ADD COLUMN " + column + " " + type;
      if (Status status = sql::exec(connection, alter.c_str()); !status.ok()) return status;
    }
  }
  return Status();
}

Status foldStoredRow(sqlite3* connection, const Sample& sample) {
  if (Status status = sql::exec(connection, "SAVEPOINT fold"); !status.ok()) {
    if (status.error().code() == Error::Code::Transient) return status;
    return Status();  // the row stays without its fold
  }
  Status status = foldRows(connection, "time_index = ?1", sample.time, {});
  if (status.ok()) status = foldSessionRow(connection, sample.time, sample.playerList);
  const bool transient = !status.ok() && status.error().code() == Error::Code::Transient;
  if (!status.ok()) {
    // Best effort: the fold's own failure is the one that counts.
    (void)sql::exec(connection, "ROLLBACK TO fold");
    if (!transient) {
      // The row stays; the rollups no longer vouch for themselves until they are rebuilt.
      (void)sql::exec(connection,
                      "INSERT OR IGNORE INTO history_marks (name, time_index) VALUES "
                      "('rollups rebuild', ''), ('sessions rebuild', '')");
    }
  }
  (void)sql::exec(connection, "RELEASE fold");
  if (transient) return status;
  return Status();
}

Status foldPendingRows(Database& db, const ProgressLine& progress) {
  Result<Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  sqlite3* connection = lease.value().get();
  if (Status status = createRollupTables(connection); !status.ok()) return status;

  const auto stored = sql::markText(connection, kMarkName);
  std::string mark = stored ? stored.value().value_or("") : "";
  if (!stored || !rollupsConsistent(connection, mark)) {
    progress("[INFO] Rebuilding the history's rollups from its samples");
    if (Status status = rebuildRollupTables(connection); !status.ok()) return status;
    mark.clear();
  }

  const Result<int64_t> pendingRows = sql::countRowsAfter(connection, mark);
  if (!pendingRows) return pendingRows.error();
  const int64_t pending = pendingRows.value();
  if (pending == 0) return Status();
  progress("[INFO] Folding " + std::to_string(pending) + " samples into the history's rollups...");

  int64_t folded = 0;
  while (folded < pending) {
    const Result<std::optional<std::string>> last = batchEnd(connection, mark);
    if (!last) return last.error();
    if (!last.value()) break;
    sql::WriteTransaction transaction(connection);
    if (Status status = transaction.begin(); !status.ok()) return status;
    if (Status status =
            foldRows(connection, "time_index > ?1 AND time_index <= ?2", mark, *last.value());
        !status.ok()) {
      return status;
    }
    if (Status status = transaction.commit(); !status.ok()) return status;
    mark = *last.value();
    folded = std::min(pending, folded + kFoldBatchRows);
    progress("[INFO] Folded " + std::to_string(folded) + " of " + std::to_string(pending) +
             " samples into the history's rollups");
  }
  return Status();
}

// ---- The range read ----

namespace {

int64_t unitOf(RangeSource source) {
  switch (source) {
    case RangeSource::Raw:
      return 1;
    case RangeSource::Minute:
      return kMinute;
    case RangeSource::Hour:
      return kHour;
  }
  return 1;
}

// A number of a rollup row, none for NULL; also none for one that is not finite, which a rollup
// folded by an older version may hold and no reply could carry.
std::optional<double> finiteOrNone(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> optionalDouble(sqlite3_stmt* stmt, int column) {
  const int type = sqlite3_column_type(stmt, column);
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::nullopt;
  return finiteOrNone(sqlite3_column_double(stmt, column));
}

}  // namespace

Result<RangePlan> planRange(const clock::ZonedTime& from, const clock::ZonedTime& to,
                            int64_t points) {
  if (points < 1 || points > kMaxRangePoints) {
    return Error("the number of points must be from 1 to " + std::to_string(kMaxRangePoints));
  }
  const int64_t start = wallSeconds(from);
  const int64_t end = wallSeconds(to);
  if (end <= start) return Error("the end of the range is not after its start");
  const int64_t widest = ceilTo(end - start, points) / points;
  RangePlan plan;
  plan.source = widest >= kHour     ? RangeSource::Hour
                : widest >= kMinute ? RangeSource::Minute
                                    : RangeSource::Raw;
  const int64_t unit = unitOf(plan.source);
  plan.from = floorTo(start, unit);
  plan.to = ceilTo(end, unit);
  plan.bucketSeconds = ceilTo(widest, unit);
  // Widening to whole units can add a bucket: the width grows by a unit until the count fits.
  while (ceilTo(plan.to - plan.from, plan.bucketSeconds) / plan.bucketSeconds > points) {
    plan.bucketSeconds += unit;
  }
  return plan;
}

Result<RangeData> getRangeData(Database& db, const RangePlan& plan) {
  const int64_t unit = unitOf(plan.source);
  const std::string source =
      plan.source == RangeSource::Raw
          ? "(" + rawRows("time_index >= ?4 AND time_index < ?5") + ")"
          : std::string(plan.source == RangeSource::Minute ? "rollup_minute" : "rollup_hour");
  const std::string sqlText = "SELECT (bucket - ?1) / ?2 AS k, " + std::string(kMerged) + " FROM " +
                              source + " WHERE bucket >= ?1 AND bucket < ?3 GROUP BY k ORDER BY k";

  Result<Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  sqlite3* connection = lease.value().get();
  const sql::ConnectionLock lock(connection);
  Result<sql::Statement> statement = sql::prepare(connection, sqlText);
  if (!statement) return statement.error();
  sqlite3_stmt* stmt = statement.value().get();
  Status bound = sql::bindInteger(stmt, 1, plan.from / unit);
  if (bound.ok()) bound = sql::bindInteger(stmt, 2, plan.bucketSeconds / unit);
  if (bound.ok()) bound = sql::bindInteger(stmt, 3, plan.to / unit);
  if (bound.ok() && plan.source == RangeSource::Raw)
    bound = sql::bindText(stmt, 4, wallStorageText(plan.from));
  if (bound.ok() && plan.source == RangeSource::Raw)
    bound = sql::bindText(stmt, 5, wallStorageText(plan.to));
  if (!bound.ok()) return bound.error();

  RangeData range{plan, {}};
  while (true) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return sql::errorOf(rc, connection);
    RangeBucket bucket;
    bucket.start = wallTime(plan.from + sqlite3_column_int64(stmt, 0) * plan.bucketSeconds);
    bucket.samples = sqlite3_column_int64(stmt, 1);
    bucket.onlineSamples = sqlite3_column_int64(stmt, 2);
    bucket.tpsSamples = sqlite3_column_int64(stmt, 3);
    bucket.tpsMin = optionalDouble(stmt, 4);
    bucket.tpsMax = optionalDouble(stmt, 6);
    if (bucket.tpsSamples > 0) {
      bucket.tpsAvg =
          finiteOrNone(sqlite3_column_double(stmt, 5) / static_cast<double>(bucket.tpsSamples));
    }
    bucket.playersMax = sqlite3_column_int64(stmt, 7);
    if (bucket.samples > 0) {
      bucket.playersAvg = sqlite3_column_double(stmt, 8) / static_cast<double>(bucket.samples);
    }
    bucket.capacity = sqlite3_column_int64(stmt, 9);
    bucket.msptSamples = sqlite3_column_int64(stmt, 10);
    if (bucket.msptSamples > 0) {
      bucket.msptAvg =
          finiteOrNone(sqlite3_column_double(stmt, 11) / static_cast<double>(bucket.msptSamples));
      bucket.msptMax = optionalDouble(stmt, 12);
    }
    range.buckets.push_back(bucket);
  }
  return range;
}

}  // namespace corvane::store
