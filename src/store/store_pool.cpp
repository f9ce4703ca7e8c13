#include "store/store_pool.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "common/mutex.h"
#include "store/store_sql.h"

namespace corvane::store {

// Idle connections an unbounded handle keeps for reuse; more than this only exist while
// operations overlap.
constexpr size_t kIdleConnections = 4;
constexpr int kBusyTimeoutMs = 5000;

// Every handle on one path, so that all their connections can be closed together: one lock and
// one signal over the pools of them all. Connections are counted in generations; a reconnection
// starts a new one, and a connection of an older one is closed as it comes back.
struct FileConnections {
  Mutex mutex;
  std::condition_variable changed;  // a connection came back or closed, or a reconnection ended
  bool reconnecting GUARDED_BY(mutex) = false;
  uint64_t generation GUARDED_BY(mutex) = 0;
  size_t lent GUARDED_BY(mutex) = 0;  // lent, or being opened, by any of the pools
  std::vector<Database::Lease::Pool*> pools GUARDED_BY(mutex);
};

struct Database::Lease::Pool {
  std::string path;
  PoolOptions options;
  std::shared_ptr<FileConnections> file;
  // Under file->mutex, which the analysis cannot match with the names it is locked by (a
  // reference to the file): not annotated.
  std::vector<sqlite3*> idle;  // all of the current generation
  size_t open = 0;             // idle, lent, and being opened

  [[nodiscard]] bool bounded() const { return options.maxConnections > 0; }

  ~Pool() {
    MutexLock guard(file->mutex);
    std::erase(file->pools, this);
    for (sqlite3* connection : idle) sqlite3_close_v2(connection);
  }
};

namespace {

// The handles of each path in the process. An entry outlives its last handle only until the next
// handle on the same path.
std::shared_ptr<FileConnections> connectionsOf(const std::string& path) {
  static Mutex mutex;
  static std::map<std::string, std::weak_ptr<FileConnections>> files GUARDED_BY(mutex);
  MutexLock guard(mutex);
  std::weak_ptr<FileConnections>& entry = files[path];
  std::shared_ptr<FileConnections> file = entry.lock();
  if (!file) {
    file = std::make_shared<FileConnections>();
    entry = file;
  }
  return file;
}

}  // namespace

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

using sql::errorOf;
using sql::prepare;
using sql::Statement;

// Unless told otherwise, SQLite counts every allocation under one lock for the whole process, and
// with many connections preparing statements at once that lock is where their time goes. The
// setting is only taken before SQLite starts, that is before the first connection opens; should
// something else in the process have started SQLite already, it is refused and nothing changes.
// SQLite's configuration is the process's own, so is the guard that sets it once.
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

}  // namespace

Database::Lease::Lease(std::shared_ptr<Pool> pool, sqlite3* connection, uint64_t generation)
    : pool_(std::move(pool)), connection_(connection), generation_(generation) {}

Database::Lease::Lease(Lease&& other) noexcept
    : pool_(std::move(other.pool_)),
      connection_(std::exchange(other.connection_, nullptr)),
      generation_(other.generation_) {}

Database::Lease::~Lease() {
  if (connection_ == nullptr) return;
  FileConnections& file = *pool_->file;
  MutexLock guard(file.mutex);
  --file.lent;
  file.changed.notify_all();
  if (generation_ == file.generation &&
      (pool_->bounded() || pool_->idle.size() < kIdleConnections)) {
    pool_->idle.push_back(connection_);
    return;
  }
  // Closed under the lock: a reconnection opens no new connection before the old ones are closed.
  --pool_->open;
  sqlite3_close_v2(connection_);
}

Result<Database> Database::open(std::string path, PoolOptions options) {
  if (path.find('\0') != std::string::npos) {
    return Error("invalid database file name: it contains a NUL character");
  }
  auto pool = std::make_shared<Lease::Pool>();
  pool->file = connectionsOf(path);
  pool->path = std::move(path);
  pool->options = options;
  MutexLock guard(pool->file->mutex);
  pool->file->pools.push_back(pool.get());
  return Database(std::move(pool));
}

Database::~Database() = default;

const std::string& Database::path() const { return pool_->path; }

Result<Database::Lease> Database::lend() {
  Lease::Pool& pool = *pool_;
  FileConnections& file = *pool.file;
  uint64_t generation = 0;
  {
    MutexLock lock(file.mutex);
    while (file.reconnecting ||
           (pool.bounded() && pool.idle.empty() && pool.open >= pool.options.maxConnections)) {
      file.mutex.wait(file.changed);
    }
    ++file.lent;
    generation = file.generation;
    if (!pool.idle.empty()) {
      sqlite3* connection = pool.idle.back();
      pool.idle.pop_back();
      return Lease(pool_, connection, generation);
    }
    ++pool.open;  // the slot is taken while the connection opens, outside the lock
  }
  Result<sqlite3*> connection = connect(pool.path, pool.options);
  if (!connection) {
    MutexLock guard(file.mutex);
    --pool.open;
    --file.lent;
    file.changed.notify_all();
    return connection.error();
  }
  return Lease(pool_, connection.value(), generation);
}

void reconnectAll(const std::string& path) {
  const std::shared_ptr<FileConnections> file = connectionsOf(path);
  MutexLock lock(file->mutex);
  while (file->reconnecting) file->mutex.wait(file->changed);
  file->reconnecting = true;
  ++file->generation;
  for (Database::Lease::Pool* pool : file->pools) {
    for (sqlite3* connection : pool->idle) sqlite3_close_v2(connection);
    pool->open -= pool->idle.size();
    pool->idle.clear();
  }
  while (file->lent != 0) file->mutex.wait(file->changed);
  file->reconnecting = false;
  file->changed.notify_all();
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
  MutexLock guard(pool_->file->mutex);
  for (sqlite3* connection : pool_->idle) sqlite3_db_release_memory(connection);
}

Status Database::ping() {
  Result<Lease> lease = lend();
  if (!lease) return lease.error();
  Result<Statement> statement = prepare(lease.value().get(), "select 1");
  if (!statement) return statement.error();
  const int rc = sqlite3_step(statement.value().get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return errorOf(rc, lease.value().get());
  return Status();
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
  return Status();
}

}  // namespace corvane::store
