#pragma once
// The history file as the sampler keeps it: the start stage that makes a file ready for samples,
// and the watch before each write that the file at the path is still the one the store has open.
// An operator who removes data/history.db (with its journal files) or moves another file into
// its place while the process runs would otherwise see the samples go on into the old file, and
// be lost at the next start.

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "store/history_store.h"
#include "store/recent_samples.h"

namespace corvane::store {

// Rows further ahead of the clock than this are logged at start and move no session.
inline constexpr std::chrono::seconds kAheadOfTheClock{60};

// The start stage on `db`: opens and pings it (SQLite creates a missing file), creates the table,
// puts the file in WAL journal mode, folds the rows that predate the rollups and the players'
// sessions into them (up to a minute ahead of the clock), and logs the rows that lie further
// ahead of the clock than that. Only the ping and the table fail it; each other step logs its
// failure, and the history is used without it.
Status prepareHistory(Database& db);

// Loads `recent` from `db`, logging a failure ("[ERROR] Cannot load the recent samples, every read
// goes to the database: <error>"), after which every read goes to the file.
void loadRecentSamples(RecentSamples& recent, Database& db);

// Device and inode of a file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The file at `path` (a link followed, as SQLite follows it), or none when nothing is there.
std::optional<FileIdentity> fileIdentity(const std::string& path);

// The watch on the file of one writer handle.
class HistoryWatch {
 public:
  // Watches the file that `db` names as it is now: the one the start stage has prepared. When
  // nothing is there yet, the first check prepares it.
  explicit HistoryWatch(const Database& db);

  // Before each write. When the file at the path is no longer the one opened (it was removed, or
  // another took its place), logs one line, closes every connection in the process on the old
  // file, removes the old file's journal files where they are still beside the path (SQLite
  // leaves them when the file is moved, and would read the new file through them), prepares the
  // file now there as the start does (creating a removed one) and loads `recent` from it. A
  // failure to prepare is the result; the next check tries again.
  Status check(Database& db, RecentSamples& recent);

 private:
  // The identities of the file and of its journal files, as prepared.
  void remember(const std::string& path);

  bool prepared_ = false;
  std::optional<FileIdentity> opened_;
  std::optional<FileIdentity> wal_;
  std::optional<FileIdentity> shm_;
};

}  // namespace corvane::store
