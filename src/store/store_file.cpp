#include "store/store_file.h"

#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "common/clock.h"
#include "common/log.h"
#include "common/log_text.h"
#include "store/incidents.h"
#include "store/rollups.h"
#include "store/sessions.h"
#include "store/store_sql.h"

namespace corvane::store {

namespace {

// Logs the rows more than a minute ahead of the clock, once per start: a clock set back or a file
// from another host. The reads answer them as ever; the live view and the sessions follow the
// clock.
void logRowsAhead(Database& db, const std::string& after) {
  Result<Database::Lease> lease = db.lend();
  if (!lease) return;
  sqlite3* connection = lease.value().get();
  Result<sql::Statement> statement =
      sql::prepare(connection, "SELECT count(*), max(time_index) FROM data WHERE time_index > ?1");
  if (!statement || !sql::bindText(statement.value().get(), 1, after).ok()) return;
  sqlite3_stmt* stmt = statement.value().get();
  if (sqlite3_step(stmt) != SQLITE_ROW || sqlite3_column_int64(stmt, 0) == 0) return;
  const auto* newest = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
  const int64_t count = sqlite3_column_int64(stmt, 0);
  log::print("[ERROR] The history holds " + std::to_string(count) +
             (count == 1 ? " sample" : " samples") +
             " more than a minute ahead of the clock, the newest at " +
             escapedForLog(newest != nullptr ? newest : "") +
             ": was the clock set back? The live view and the players' sessions follow the clock");
}

// Whether the database file at `path` says it is in WAL mode: bytes 18 and 19 of its header, the
// file format's write and read versions, are 2 for WAL and 1 for a rollback journal. Only a file
// in WAL mode can have a -wal of its own; beside any other, one is left from the file it replaced.
bool inWalMode(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char header[20] = {};
  return file.read(header, sizeof header) && header[18] == 2 && header[19] == 2;
}

}  // namespace

Status prepareHistory(Database& db) {
  if (Status status = db.ping(); !status.ok()) return status;
  if (Status status = createTable(db); !status.ok()) return status;
  if (Status status = useWriteAheadLog(db); !status.ok()) {
    log::println("[ERROR] Cannot switch the history database to WAL journal mode:", status.error());
  }
  const std::string ahead =
      clock::storageTimeText(std::chrono::system_clock::now() + kAheadOfTheClock);
  const auto progress = [](const std::string& line) { log::print(line); };
  if (Status status = foldPendingRows(db, progress); !status.ok()) {
    log::println("[ERROR] Cannot bring the history's rollups up to date:", status.error());
  }
  if (Status status = foldPendingSessions(db, progress, ahead); !status.ok()) {
    log::println("[ERROR] Cannot bring the players' sessions up to date:", status.error());
  }
  if (Status status = closeOpenIncidents(db); !status.ok()) {
    log::println("[ERROR] Cannot close the incidents left open:", status.error());
  }
  logRowsAhead(db, ahead);
  // What the folds read is not read again: SQLite's caches go back to the allocator, and the
  // allocator's free pages to the system (a year's fold leaves some 3 MiB of them).
  db.releaseMemory();
  malloc_trim(0);
  return Status();
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

HistoryWatch::HistoryWatch(const Database& db) {
  remember(db.path());
  prepared_ = opened_.has_value();
}

void HistoryWatch::remember(const std::string& path) {
  opened_ = fileIdentity(path);
  wal_ = fileIdentity(path + "-wal");
  shm_ = fileIdentity(path + "-shm");
}

Status HistoryWatch::check(Database& db, RecentSamples& recent) {
  const std::string& path = db.path();
  const std::optional<FileIdentity> now = fileIdentity(path);
  if (prepared_ && now == opened_) {
    // SQLite makes the journal files anew when the last connection on the file has closed, so
    // they are known as they are now, not only as they were when the file was prepared.
    remember(path);
    return Status();
  }
  if (prepared_) {
    log::print("[ERROR] The history file " + escapedForLog(path) +
               (now ? " was replaced while running: the file now in its place is taken as the "
                      "history, and the samples go on in it"
                    : " was removed while running: a new one is made in its place, and the "
                      "samples go on in it"));
    prepared_ = false;
    reconnectAll(path);
    // Journal files the old file left beside the path go: SQLite would take them for the new
    // file's own and replay the old file's pages into it. Those moved in with a file in WAL mode
    // are its own and stay.
    const bool mayOwnJournals = now && inWalMode(path);
    if (!mayOwnJournals || (wal_ && fileIdentity(path + "-wal") == wal_)) {
      std::remove((path + "-wal").c_str());
    }
    if (!mayOwnJournals || (shm_ && fileIdentity(path + "-shm") == shm_)) {
      std::remove((path + "-shm").c_str());
    }
  }
  if (Status status = prepareHistory(db); !status.ok()) return status;
  prepared_ = true;
  remember(path);
  loadRecentSamples(recent, db);
  return Status();
}

void loadRecentSamples(RecentSamples& recent, Database& db) {
  if (Status status = recent.load(db); !status.ok()) {
    log::println("[ERROR] Cannot load the recent samples, every read goes to the database:",
                 status.error());
  }
}

}  // namespace corvane::store
