#include "monitor/history_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>
#include <variant>

#include "monitor/rollups.h"
#include "monitor/store_sql.h"

namespace corvane::monitor {

// Idle connections an unbounded handle keeps for reuse; more than this only exist while
// operations overlap.
constexpr size_t kIdleConnections = 4;
constexpr int kBusyTimeoutMs = 5000;

struct Database::Lease::Pool {
  std::string path;
  PoolOptions options;
  std::mutex mutex;
  std::condition_variable returned;  // a connection came back, or a slot for one came free
  std::vector<sqlite3*> idle;
  size_t open = 0;  // idle, lent, and being opened

  bool bounded() const { return options.maxConnections > 0; }

  ~Pool() {
    for (sqlite3* connection : idle) sqlite3_close_v2(connection);
  }
};

std::string sqliteErrorText(int code, std::string_view message) {
  std::string text = sqlite3_errstr(code & 0xff);
  if (!message.empty() && message != text) {
    text.append(": ").append(message);
  }
  text.append(" (").append(std::to_string(code)).append(")");
  if (code == SQLITE_BUSY) text.append(" (SQLITE_BUSY)");
  return text;
}

namespace {

using sql::bindText;
using sql::ConnectionLock;
using sql::errorOf;
using sql::isTransient;
using sql::prepare;
using sql::Statement;
using sql::WriteTransaction;

// Unless told otherwise, SQLite counts every allocation under one lock for the whole process, and
// with many connections preparing statements at once that lock is where their time goes. The
// setting is only taken before SQLite starts, that is before the first connection opens; should
// something else in the process have started SQLite already, it is refused and nothing changes.
void stopMemoryStatistics() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
  });
}

Result<sqlite3*> connect(const std::string& path, const PoolOptions& options) {
  stopMemoryStatistics();
  sqlite3* connection = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &connection,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_extended_result_codes(connection, 1);
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(connection, kBusyTimeoutMs);
  if (rc == SQLITE_OK && options.cacheKiB > 0) {
    // A negative size counts KiB rather than pages.
    const std::string pragma = "PRAGMA cache_size=-" + std::to_string(options.cacheKiB);
    rc = sqlite3_exec(connection, pragma.c_str(), nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    Error error = errorOf(sqlite3_extended_errcode(connection), connection);
    sqlite3_close_v2(connection);
    return error;
  }
  return connection;
}

// A row count as a LIMIT value: SQLite reads a negative one as no limit at all.
Status bindLimit(sqlite3_stmt* statement, int index, size_t limit) {
  const auto value = static_cast<sqlite3_int64>(
      std::min<size_t>(limit, static_cast<size_t>(std::numeric_limits<sqlite3_int64>::max())));
  const int rc = sqlite3_bind_int64(statement, index, value);
  if (rc != SQLITE_OK) return errorOf(rc, sqlite3_db_handle(statement));
  return std::nullopt;
}

// One column value, taken by its storage class. A text in a column declared DATE, DATETIME or
// TIMESTAMP that reads as a time becomes that time. Texts and blobs are views of SQLite's copy,
// valid until the statement steps on.
struct Blob {
  std::string_view bytes;
};
using Value =
    std::variant<std::monostate, int64_t, double, std::string_view, Blob, clock::ZonedTime>;

bool isTimeType(const char* declared) {
  if (declared == nullptr) return false;
  std::string upper(declared);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper == "DATE" || upper == "DATETIME" || upper == "TIMESTAMP";
}

Value columnValue(sqlite3_stmt* statement, int column, bool timeType) {
  const auto bytes = [&](const void* data) {
    return std::string_view(static_cast<const char*>(data),
                            static_cast<size_t>(sqlite3_column_bytes(statement, column)));
  };
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      const std::string_view text = bytes(sqlite3_column_text(statement, column));
      if (timeType) {
        if (auto time = clock::parseStoredTimeText(text)) return *time;
      }
      return text;
    }
    case SQLITE_BLOB:
      return Blob{bytes(sqlite3_column_blob(statement, column))};
    default:
      return std::monostate{};
  }
}

std::string describe(const Value& value) {
  struct Describe {
    std::string operator()(std::monostate) const { return "NULL"; }
    std::string operator()(int64_t v) const { return "integer " + std::to_string(v); }
    std::string operator()(double v) const { return "real " + json::formatPlain(v); }
    std::string operator()(std::string_view v) const {
      return "text " + json::quote(v, json::Escaping::Standard);
    }
    std::string operator()(const Blob& v) const {
      return "blob of " + std::to_string(v.bytes.size()) + " bytes";
    }
    std::string operator()(const clock::ZonedTime& v) const {
      return "time " + std::string(clock::rfc3339Text(v).view());
    }
  };
  return std::visit(Describe{}, value);
}

// Reads the columns of a statement's rows into records' fields, stopping at the first that does
// not fit. Which columns hold times is worked out once per statement, from their declared types.
class RowReader {
 public:
  explicit RowReader(sqlite3_stmt* statement) : statement_(statement) {
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      timeTypes_.push_back(isTimeType(sqlite3_column_decltype(statement, column)));
    }
  }

  void time(int column, clock::ZonedTime& out) { take(column, out, "a time"); }

  void boolean(int column, bool& out) {
    const Value value = valueOf(column);
    const auto* number = std::get_if<int64_t>(&value);
    if (number != nullptr && (*number == 0 || *number == 1)) {
      out = *number == 1;
    } else {
      refuse(column, value, "a boolean (1 or 0)");
    }
  }

  // A number, or none for NULL: a sample stored without a TPS reading.
  void optionalReal(int column, std::optional<double>& out) {
    const Value value = valueOf(column);
    if (std::holds_alternative<std::monostate>(value)) {
      out.reset();
    } else if (const auto* number = std::get_if<int64_t>(&value)) {
      out = static_cast<double>(*number);
    } else if (const auto* real = std::get_if<double>(&value)) {
      out = *real;
    } else {
      refuse(column, value, "a number or NULL");
    }
  }

  void integer(int column, int64_t& out) { take(column, out, "an integer"); }

  // The column's bytes as SQLite holds them; for a column that was read as a time, its text.
  std::string_view raw(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    return {data, static_cast<size_t>(sqlite3_column_bytes(statement_, column))};
  }

  void text(int column, std::string& out) {
    const Value value = valueOf(column);
    if (const auto* text = std::get_if<std::string_view>(&value)) {
      out = *text;
    } else if (const auto* blob = std::get_if<Blob>(&value)) {
      out = blob->bytes;
    } else {
      refuse(column, value, "a text");
    }
  }

  // The first failure since the last call, if any.
  Status status() { return std::exchange(error_, std::nullopt); }

 private:
  Value valueOf(int column) const { return columnValue(statement_, column, timeTypes_[column]); }

  template <class T>
  void take(int column, T& out, const char* wanted) {
    const Value value = valueOf(column);
    if (const auto* typed = std::get_if<T>(&value)) {
      out = *typed;
    } else {
      refuse(column, value, wanted);
    }
  }

  void refuse(int column, const Value& value, const char* wanted) {
    if (error_) return;
    error_ = Error(std::string("converting column \"") + sqlite3_column_name(statement_, column) +
                   "\": " + describe(value) + " is not " + wanted);
  }

  sqlite3_stmt* statement_;
  std::vector<bool> timeTypes_;
  Status error_;
};

Status readServerData(RowReader& row, ServerData& out) {
  row.time(0, out.Time);
  row.boolean(1, out.IsOnline);
  row.optionalReal(2, out.Tps);
  row.integer(3, out.OnlinePlayer);
  row.integer(4, out.MaxPlayer);
  return row.status();
}

Status readDetailedInfo(RowReader& row, DetailedInfo& out) {
  if (Status error = readServerData(row, out)) return error;
  row.text(5, out.PlayerList);
  return row.status();
}

// Runs a read whose parameters `bind` sets and hands each row to `onRow`, which converts it and
// says whether to go on. A row that fails to convert, or SQLite failing while stepping, fails the
// whole read. The result set is closed before the connection goes back to the pool.
template <class Bind, class OnRow>
Status readRows(Database& db, std::string_view sql, Bind bind, OnRow onRow) {
  Result<Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  const ConnectionLock lock(lease.value().get());
  Result<Statement> statement = prepare(lease.value().get(), sql);
  if (!statement) return statement.error();
  sqlite3_stmt* stmt = statement.value().get();
  if (Status error = bind(stmt)) return error;
  RowReader row(stmt);
  while (true) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return errorOf(rc, lease.value().get());
    Status error;
    if (!onRow(row, error)) return error;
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
  return [&onRow](RowReader& row, Status& error) {
    ServerData data;
    error = readServerData(row, data);
    if (error) return false;
    onRow(row.raw(0), data);
    return true;
  };
}

Status streamServerData(Database& db, std::string_view sql, const clock::ZonedTime& t,
                        const RowSink& onRow) {
  const auto keyless = [&onRow](std::string_view, const ServerData& data) { onRow(data); };
  return readRows(db, sql, timeParameter(t), serverDataRows(keyless));
}

// Binds a sample's six values to the insert's placeholders.
Status bindSample(sqlite3_stmt* stmt, std::string_view time, bool online, std::optional<double> tps,
                  int64_t onlinePlayer, int64_t maxPlayer, std::string_view playerList) {
  if (Status error = bindText(stmt, 1, time)) return error;
  int rc = sqlite3_bind_int64(stmt, 2, online ? 1 : 0);
  if (rc == SQLITE_OK) rc = tps ? sqlite3_bind_double(stmt, 3, *tps) : sqlite3_bind_null(stmt, 3);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(stmt, 4, onlinePlayer);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(stmt, 5, maxPlayer);
  if (rc != SQLITE_OK) return errorOf(rc, sqlite3_db_handle(stmt));
  return bindText(stmt, 6, playerList);
}

constexpr std::string_view kInsertSql =
    "INSERT INTO data (time_index, online, tps, online_player, max_player, player_list) "
    "VALUES (?, ?, ?, ?, ?, ?)";

}  // namespace

Database::Lease::Lease(std::shared_ptr<Pool> pool, sqlite3* connection)
    : pool_(std::move(pool)), connection_(connection) {}

Database::Lease::Lease(Lease&& other) noexcept
    : pool_(std::move(other.pool_)), connection_(std::exchange(other.connection_, nullptr)) {}

Database::Lease::~Lease() {
  if (connection_ == nullptr) return;
  {
    std::lock_guard guard(pool_->mutex);
    if (pool_->bounded() || pool_->idle.size() < kIdleConnections) {
      pool_->idle.push_back(connection_);
      pool_->returned.notify_one();
      return;
    }
    --pool_->open;
  }
  sqlite3_close_v2(connection_);
}

Result<Database> Database::open(std::string path, PoolOptions options) {
  if (path.find('\0') != std::string::npos) {
    return Error("invalid database file name: it contains a NUL character");
  }
  auto pool = std::make_shared<Lease::Pool>();
  pool->path = std::move(path);
  pool->options = options;
  return Database(std::move(pool));
}

Database::~Database() = default;

Result<Database::Lease> Database::lend() {
  Lease::Pool& pool = *pool_;
  {
    std::unique_lock lock(pool.mutex);
    if (pool.bounded()) {
      pool.returned.wait(
          lock, [&pool] { return !pool.idle.empty() || pool.open < pool.options.maxConnections; });
    }
    if (!pool.idle.empty()) {
      sqlite3* connection = pool.idle.back();
      pool.idle.pop_back();
      return Lease(pool_, connection);
    }
    ++pool.open;  // the slot is taken while the connection opens, outside the lock
  }
  Result<sqlite3*> connection = connect(pool.path, pool.options);
  if (!connection) {
    std::lock_guard guard(pool.mutex);
    --pool.open;
    pool.returned.notify_one();
    return connection.error();
  }
  return Lease(pool_, connection.value());
}

Result<Database> openReadPool(std::string path, size_t maxConnections) {
  const size_t connections = std::max<size_t>(maxConnections, 1);
  Result<Database> pool =
      Database::open(std::move(path), {.maxConnections = connections, .cacheKiB = kReaderCacheKiB});
  if (!pool) return pool;
  // Every connection, with its journal files, opens now: descriptors are plentiful at start, and a
  // crowd of clients that takes them later cannot keep the history from being read.
  std::vector<Database::Lease> leases;
  for (size_t i = 0; i < connections; ++i) {
    Result<Database::Lease> lease = pool.value().lend();
    if (!lease) return lease.error();
    const int rc = sqlite3_exec(lease.value().get(), "SELECT count(*) FROM sqlite_master", nullptr,
                                nullptr, nullptr);
    if (rc != SQLITE_OK) return errorOf(rc, lease.value().get());
    leases.push_back(std::move(lease).value());
  }
  return pool;
}

void Database::releaseMemory() {
  std::lock_guard guard(pool_->mutex);
  for (sqlite3* connection : pool_->idle) sqlite3_db_release_memory(connection);
}

Status Database::ping() {
  Result<Lease> lease = lend();
  if (!lease) return lease.error();
  Result<Statement> statement = prepare(lease.value().get(), "select 1");
  if (!statement) return statement.error();
  const int rc = sqlite3_step(statement.value().get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return errorOf(rc, lease.value().get());
  return std::nullopt;
}

Status useWriteAheadLog(Database& db) {
  Result<Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  sqlite3* connection = lease.value().get();
  Result<Statement> statement = prepare(connection, "PRAGMA journal_mode=WAL");
  if (!statement) return statement.error();
  const int rc = sqlite3_step(statement.value().get());
  if (rc != SQLITE_ROW) return errorOf(rc, connection);
  // The mode the file is in afterwards; one that cannot change gives back its old mode.
  const auto* text = sqlite3_column_text(statement.value().get(), 0);
  const std::string mode = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  if (mode != "wal") return Error("the journal mode stays \"" + mode + "\"");
  return std::nullopt;
}

Status createTable(Database& db) {
  Result<Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  sqlite3* connection = lease.value().get();
  const std::string sql(kCreateTable);
  const int rc = sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return errorOf(rc, connection);
  // The tables beside `data` are not needed to sample: a file that cannot take them (read-only)
  // runs as before, and the start's fold says why they are missing.
  (void)createRollupTables(connection);
  return std::nullopt;
}

Status saveData(Database& db, std::string_view time, bool online, std::optional<double> tps,
                int64_t onlinePlayer, int64_t maxPlayer, std::string_view playerList) {
  const Sample sample{std::string(time), online,    tps,
                      onlinePlayer,      maxPlayer, std::string(playerList)};
  SaveOutcome outcome = saveSamples(db, std::span(&sample, 1));
  if (outcome.transient) return outcome.transient;
  if (!outcome.refused.empty()) return outcome.refused.front().second;
  return std::nullopt;
}

SaveOutcome saveSamples(Database& db, std::span<const Sample> samples) {
  SaveOutcome outcome;
  // A failure that is no one row's own: transient, or every row's refusal.
  const auto failAll = [&](Error error, bool transient) {
    outcome.refused.clear();
    if (transient) {
      outcome.transient = std::move(error);
    } else {
      for (size_t i = 0; i < samples.size(); ++i) outcome.refused.emplace_back(i, error);
    }
    return std::move(outcome);
  };
  if (samples.empty()) return outcome;
  Result<Database::Lease> lease = db.lend();
  if (!lease) return failAll(lease.error(), true);  // no connection: the file could not be opened
  sqlite3* connection = lease.value().get();
  const ConnectionLock lock(connection);
  WriteTransaction transaction(connection);
  if (const int rc = transaction.begin(); rc != SQLITE_OK) {
    return failAll(errorOf(rc, connection), isTransient(rc));
  }
  // One statement for all: the same text saveData runs, prepared once.
  Result<Statement> prepared = prepare(connection, kInsertSql);
  if (!prepared) {
    return failAll(prepared.error(), isTransient(sqlite3_extended_errcode(connection)));
  }
  sqlite3_stmt* insert = prepared.value().get();
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& sample = samples[i];
    sqlite3_reset(insert);
    if (Status error = bindSample(insert, sample.time, sample.online, sample.tps,
                                  sample.onlinePlayer, sample.maxPlayer, sample.playerList)) {
      outcome.refused.emplace_back(i, *error);
      continue;
    }
    const int rc = sqlite3_step(insert);
    if (rc == SQLITE_DONE) {
      // A fold that fails for good keeps the row and leaves the rollups to the next start.
      if (std::optional<FoldFailure> failed = foldStoredRow(connection, sample);
          failed && failed->transient) {
        return failAll(std::move(failed->error), true);
      }
      continue;
    }
    Error error = errorOf(rc, connection);
    if (isTransient(rc)) return failAll(std::move(error), true);
    outcome.refused.emplace_back(i, std::move(error));  // the statement alone is undone
  }
  if (const int rc = transaction.commit(); rc != SQLITE_OK) {
    return failAll(errorOf(rc, connection), isTransient(rc));
  }
  return outcome;
}

std::optional<ServerData> storedServerData(const Sample& sample) {
  const std::optional<clock::ZonedTime> time = clock::parseStoredTimeText(sample.time);
  if (!time) return std::nullopt;
  ServerData data;
  data.Time = *time;
  data.IsOnline = sample.online;
  data.Tps = sample.tps;
  if (data.Tps && std::isnan(*data.Tps)) {
    data.Tps.reset();  // SQLite binds NaN as NULL
  } else if (data.Tps && *data.Tps == 0) {
    data.Tps = 0.0;  // a whole number, -0 included, is stored as an integer
  }
  data.OnlinePlayer = sample.onlinePlayer;
  data.MaxPlayer = sample.maxPlayer;
  return data;
}

Status getLaterData(Database& db, const clock::ZonedTime& t, const RowSink& onRow) {
  return streamServerData(db, kLaterSql, t, onRow);
}

Result<std::vector<ServerData>> getEarlierData(Database& db, const clock::ZonedTime& t) {
  std::vector<ServerData> list;
  const Status status = streamServerData(db, kEarlierSql, t,
                                         [&list](const ServerData& data) { list.push_back(data); });
  if (status) return *status;
  reverse(list);
  return list;
}

Status getLaterPage(Database& db, std::string_view after, size_t limit, const KeyedRowSink& onRow) {
  const auto bind = [after, limit](sqlite3_stmt* stmt) {
    if (Status error = bindText(stmt, 1, after)) return error;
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
  const auto readFirst = [&first](RowReader& row, Status& error) {
    error = readDetailedInfo(row, first.emplace());
    if (error) first.reset();
    return false;
  };
  if (Status error = readRows(db, kDetailedSql, timeParameter(t), readFirst)) return *error;
  return first;
}

void reverse(std::vector<ServerData>& list) {
  const size_t n = list.size();
  for (size_t i = 0; i < n / 2; ++i) std::swap(list[i], list[n - 1 - i]);
}

namespace {

// Written for every sample of a read, so checked once rather than escaped each time.
constexpr json::Key kTime{"time"};
constexpr json::Key kIsOnline{"is_online"};
constexpr json::Key kTps{"tps"};
constexpr json::Key kOnlinePlayer{"online_player"};
constexpr json::Key kMaxPlayer{"max_player"};
constexpr json::Key kPlayerList{"player_list"};

void writeFields(json::Writer& out, const ServerData& data) {
  out.key(kTime)
      .string(clock::rfc3339Text(data.Time))
      .key(kIsOnline)
      .boolean(data.IsOnline)
      .key(kTps);
  if (data.Tps) {
    out.number(*data.Tps);
  } else {
    out.null();
  }
  out.key(kOnlinePlayer).integer(data.OnlinePlayer).key(kMaxPlayer).integer(data.MaxPlayer);
}

}  // namespace

void writeJson(json::Writer& out, const ServerData& data) {
  out.beginObject();
  writeFields(out, data);
  out.endObject();
}

void writeJson(json::Writer& out, const DetailedInfo& info) {
  out.beginObject();
  writeFields(out, info);
  if (!info.PlayerList.empty()) out.key(kPlayerList).string(info.PlayerList);
  out.endObject();
}

}  // namespace corvane::monitor
