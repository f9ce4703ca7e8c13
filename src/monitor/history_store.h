#pragma once
// The history store: every sample of the live status, one row per sample in the table `data` of
// the SQLite file data/history.db, keyed by its storage time text. Rows are only ever inserted.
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
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"

struct sqlite3;

namespace corvane::monitor {

// The history file, relative to the working directory. Its folder must already exist.
inline constexpr const char* kHistoryPath = "data/history.db";

// The table statement of the start stage. An existing table `data` is used as it is.
inline constexpr std::string_view kCreateTable =
    "\n\tCREATE TABLE IF NOT EXISTS data (\n\t\ttime_index DATETIME NOT NULL PRIMARY KEY,\n"
    "\t\tonline BOOLEAN,\n\t\ttps INTEGER,\n\t\tonline_player INTEGER,\n\t\tmax_player INTEGER,\n"
    "\t\tplayer_list TEXT\n\t);\n\t";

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
    sqlite3* get() const { return connection_; }

   private:
    friend class Database;
    struct Pool;
    Lease(std::shared_ptr<Pool> pool, sqlite3* connection);
    std::shared_ptr<Pool> pool_;
    sqlite3* connection_;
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

  // Makes sure a connection exists and answers "select 1".
  Status ping();

  // Gives back what the idle connections' page caches hold, after a read that filled them
  // (loading the recent samples at start) and that will not soon come again.
  void releaseMemory();

 private:
  explicit Database(std::shared_ptr<Lease::Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<Lease::Pool> pool_;
};

// One stored sample, as the history lists give it.
struct ServerData {
  clock::ZonedTime Time;  // the stored wall-clock digits, read as UTC
  bool IsOnline = false;
  std::optional<double> Tps = 0.0;  // none for a sample without a TPS reading (stored NULL)
  int64_t OnlinePlayer = 0;
  int64_t MaxPlayer = 0;
};

// A sample with its player list: the detailed read.
struct DetailedInfo : ServerData {
  std::string PlayerList;  // names joined by ","; empty when nobody is online
};

// JSON objects: "time" (RFC 3339), "is_online", "tps" (null when unknown), "online_player",
// "max_player", and for DetailedInfo "player_list", left out when empty. A non-finite TPS fails
// the writer.
void writeJson(json::Writer& out, const ServerData& data);
void writeJson(json::Writer& out, const DetailedInfo& info);

// The shared pool of read connections: `maxConnections` of them, all opened at once, each with a
// page cache of kReaderCacheKiB.
Result<Database> openReadPool(std::string path, size_t maxConnections);

// Runs kCreateTable, then creates the rollup tables beside it where they are missing (monitor/
// rollups.h); only the table `data` can fail it.
Status createTable(Database& db);

// Puts the file in WAL journal mode, which the file keeps from then on; a file already in it is
// left as it is. Switching needs the file to itself, so a connection elsewhere that holds a read
// makes it wait (busy timeout) and then fail, and the file stays in its rollback mode, its
// contents untouched.
Status useWriteAheadLog(Database& db);

// Inserts one sample and folds it into the rollups, in one transaction (a savepoint inside one
// the caller holds); an unknown TPS is stored as NULL. A storage time text already stored fails
// with SQLite's primary-key constraint error, and the stored row stays as it was.
Status saveData(Database& db, std::string_view time, bool online, std::optional<double> tps,
                int64_t onlinePlayer, int64_t maxPlayer, std::string_view playerList);

// One sample as the sampler stores it: the six values of a row of `data`.
struct Sample {
  std::string time;  // the storage time text
  bool online = false;
  std::optional<double> tps;  // none: stored as NULL
  int64_t onlinePlayer = 0;
  int64_t maxPlayer = 0;
  std::string playerList;
};

// What became of the samples given to saveSamples.
struct SaveOutcome {
  // A failure that may pass (the file locked or busy, the disk full, an I/O error, the file not
  // openable, memory short): nothing was stored, and every sample may be given again later.
  Status transient;
  // Otherwise every sample is stored but these, each refused for a reason that trying again
  // cannot fix (its time already stored, a table of another shape): index and error.
  std::vector<std::pair<size_t, Error>> refused;
};

// Stores `samples` in this order in one transaction, each with saveData's statement, and folds
// each stored row into the rollups in the same transaction (a fold that may pass fails the whole
// store as transient).
SaveOutcome saveSamples(Database& db, std::span<const Sample> samples);

// The record a read gives back for `sample` once it is stored: the TPS as SQLite hands it back
// (NaN is stored as NULL, -0 as the integer 0, every other number as it is), the time as the
// stored digits read as UTC. None when the time does not read as a time: every read that
// reaches such a row fails.
std::optional<ServerData> storedServerData(const Sample& sample);

// Every sample later than `t` (strictly), oldest first, each handed to `onRow` as it is read, so
// a caller that writes the samples out holds only its output. On an error, the samples already
// handed over belong to a failed read: the caller discards what it made of them.
using RowSink = std::function<void(const ServerData&)>;
Status getLaterData(Database& db, const clock::ZonedTime& t, const RowSink& onRow);

// A sample with the raw `time_index` text it is stored under.
using KeyedRowSink = std::function<void(std::string_view timeIndex, const ServerData&)>;

// One page of getLaterData, for replies sent piece by piece: at most `limit` samples whose
// `time_index` text is later than `after` (compared byte by byte, as the read compares), oldest
// first, each with its raw `time_index` text. The first page of the samples later than `t` is
// after clock::storageTimeText(t); each next page is after the last text the one before gave.
// Each page is a statement of its own, so no read stays open between pages, and the pages joined
// hold the rows of one getLaterData in its order (a row stored meanwhile is included when it
// comes after the page reached so far), since `time_index` is the table's unique key. Errors as
// getLaterData's.
Status getLaterPage(Database& db, std::string_view after, size_t limit, const KeyedRowSink& onRow);

// The up to `limit` samples with the greatest `time_index` texts, newest first, as a later read
// gives them: every row that any getLaterData can return is among the candidates.
Status getNewestData(Database& db, size_t limit, const KeyedRowSink& onRow);

// The up to 60 samples that come last before `t` (strictly), oldest first.
Result<std::vector<ServerData>> getEarlierData(Database& db, const clock::ZonedTime& t);

// The oldest sample later than `t` (strictly) with its player list, or none: one lookup in the
// key's index.
Result<std::optional<DetailedInfo>> getDetailedData(Database& db, const clock::ZonedTime& t);

// Reverses `list` in place.
void reverse(std::vector<ServerData>& list);

// The error text for SQLite result `code` (extended) when the connection's message is `message`.
std::string sqliteErrorText(int code, std::string_view message);

}  // namespace corvane::monitor
