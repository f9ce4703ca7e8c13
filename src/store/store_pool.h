#pragma once
// The connection pool of the history file.
//
// A `Database` handle stands for the file, not for one connection. Opening it records the name;
// the first operation opens a connection (read-write-create, serialized threading, extended
// result codes, busy timeout 5000 ms), which stays open for the next operation. Operations that
// overlap in time on one handle run on separate connections, as many as its pool allows. The
// store has no lock of its own: SQLite's file locks order the work of separate connections.
//
// The running system keeps the file in WAL journal mode, so that readers never hold up the
// sampler's insert: one handle of a single connection writes, and one bounded handle with small
// page caches serves every read of the web front.
//
// Every failure is SQLite's, as a value: "<general text>[: <message>] (<extended code>)", plus
// " (SQLITE_BUSY)" for a plain busy code, e.g. "database is locked (5) (SQLITE_BUSY)".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

struct sqlite3;

namespace corvane::store {

// How many connections a handle may hold at once, and how large a page cache each one keeps.
struct PoolOptions {
  // At most this many connections at once; an operation beyond them waits until one is given
  // back, and every connection stays open for the next operation. 0: no bound, each overlapping
  // operation opens its own and a few stay open for reuse.
  size_t maxConnections = 0;
  // Each connection's page cache in KiB; 0 keeps SQLite's default (about 2 MiB).
  int64_t cacheKiB = 0;
};

// The page cache of each read connection: a read walks the key's index in order, so a small
// cache costs little, and many connections stay cheap.
inline constexpr int64_t kReaderCacheKiB = 256;

class Database {
 public:
  // A connection lent by the handle; it goes back to the handle's pool when the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    [[nodiscard]] sqlite3* get() const { return connection_; }

    struct Pool;  // the handle's connections, defined with the handle's operations

   private:
    friend class Database;
    Lease(std::shared_ptr<Pool> pool, sqlite3* connection, uint64_t generation);
    std::shared_ptr<Pool> pool_;
    sqlite3* connection_;
    uint64_t generation_;  // of the connections on the file: an older one is closed on return
  };

  // Records the file name; the file is not touched. Refuses only a name SQLite cannot take.
  static Result<Database> open(std::string path, PoolOptions options = {});

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;
  ~Database();  // closes the idle connections; a lent one closes when its lease ends

  // An idle connection, or a new one opened with the settings above. On a bounded handle whose
  // connections are all lent, waits until one comes back: whoever holds a lease must not ask the
  // same handle for another.
  Result<Lease> lend();

  // The file name it was opened with.
  [[nodiscard]] const std::string& path() const;

  // Makes sure a connection exists and answers "select 1".
  Status ping();

  // Gives back what the idle connections' page caches hold, after a read that filled them
  // (loading the recent samples at start) and that will not soon come again.
  void releaseMemory();

 private:
  explicit Database(std::shared_ptr<Lease::Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<Lease::Pool> pool_;
};

// The shared pool of read connections: `maxConnections` of them, all opened at once, each with a
// page cache of kReaderCacheKiB.
Result<Database> openReadPool(std::string path, size_t maxConnections);

// Closes every connection that any handle in the process holds on `path`, for a file at the
// path that was removed or replaced: the next operations open new ones, on the file now there.
// Operations that begin meanwhile wait, and those in flight finish on the old file first, so
// every old connection is closed before a new one opens: SQLite finds the journal files beside a
// database by name, and a connection left on the old file would take the new one's for its own.
// The caller must hold no lease on the path.
void reconnectAll(const std::string& path);

// Puts the file in WAL journal mode, which the file keeps from then on; a file already in it is
// left as it is. Switching needs the file to itself, so a connection elsewhere that holds a read
// makes it wait (busy timeout) and then fail, and the file stays in its rollback mode, its
// contents untouched.
Status useWriteAheadLog(Database& db);

// The error text for SQLite result `code` (extended) when the connection's message is `message`.
std::string sqliteErrorText(int code, std::string_view message);

}  // namespace corvane::store
