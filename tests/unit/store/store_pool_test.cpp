/*
 * Exercises the connection pool and the switch to write-ahead logging against a real SQLite file.
 * Leases show which connection an operation gets and how a bounded pool shares a few among many
 * threads, while the later tests interleave reads and writes to check locking and snapshots. The
 * final two need no fixture: one opens a path whose folder is missing, the other checks error
 * texts.
 */
#include "store/store_pool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/history_store.h"
#include "store_fixture.h"

namespace corvane::store {
namespace {

namespace fs = std::filesystem;
using test::laterLines;
using test::queryTime;
using test::storageText;

class StorePoolTest : public test::HistoryStoreTest {};

TEST_F(StorePoolTest, OverlappingOperationsUseSeparateConnections) {
  Result<Database::Lease> held = db_->lend();
  ASSERT_TRUE(held.ok());
  Result<Database::Lease> other = db_->lend();
  ASSERT_TRUE(other.ok());
  EXPECT_NE(held.value().get(), other.value().get());
  EXPECT_TRUE(db_->ping().ok());
}

TEST_F(StorePoolTest, ABoundedPoolNeverOpensMoreThanItsBound) {
  save(1);
  Database readers = openReadPool(dir_ / "history.db", 3).value();
  std::mutex mutex;
  std::set<sqlite3*> seen;
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        {
          // The inner block returns the lease before the read below, which borrows one itself. If
          // three threads kept theirs while asking for another, the pool of 3 would have none left
          // to give.
          Result<Database::Lease> lease = readers.lend();
          ASSERT_TRUE(lease.ok());
          std::lock_guard guard(mutex);
          seen.insert(lease.value().get());
        }
        EXPECT_TRUE(getDetailedData(readers, queryTime("2024/05/01 00:00:00")).ok());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // An upper bound only, since the threads may happen to need fewer than three at once.
  EXPECT_LE(seen.size(), 3u);

  // Each keeps a small page cache; the writer keeps SQLite's default.
  const auto cacheSize = [](Database& db) {
    Result<Database::Lease> lease = db.lend();
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(lease.value().get(), "PRAGMA cache_size", -1, &statement, nullptr);
    sqlite3_step(statement);
    const int64_t size = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return size;
  };
  // SQLite reports a negative cache_size when the limit is in KiB rather than pages, hence the
  // signs.
  EXPECT_EQ(cacheSize(readers), -kReaderCacheKiB);
  EXPECT_EQ(cacheSize(*db_), -2000);
}

TEST_F(StorePoolTest, InWalModeALongReadDoesNotHoldUpAnInsert) {
  exec("BEGIN");
  for (int second = 0; second < 500; ++second) save(second);
  exec("COMMIT");
  ASSERT_TRUE(useWriteAheadLog(*db_).ok());
  EXPECT_EQ(column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  ASSERT_TRUE(useWriteAheadLog(*db_).ok());  // a file already in WAL mode stays so

  // The insert runs while the read's result set is open, on a connection of its own; the read
  // goes on with the rows as they were when it began.
  Database readers = openReadPool(dir_ / "history.db", 1).value();
  const clock::ZonedTime before = queryTime("2024/04/30 23:59:59");
  size_t read = 0;
  // Starts as an error, so the check below fails if the tenth row is never reached.
  Status inserted = Error("not run");
  ASSERT_TRUE(getLaterData(readers, before, [&](const ServerData&) {
                if (++read == 10) {
                  // The row at 00:10:00 sorts after the 500 being read, so without a snapshot the
                  // read could run into it and count 501.
                  inserted = saveData(*db_, {storageText(600), true, 20, 1, 20, ""});
                }
              }).ok());
  EXPECT_TRUE(inserted.ok());
  EXPECT_EQ(read, 500u);
  EXPECT_EQ(laterLines(readers, "2024/04/30 23:59:59").size(), 501u);
}

TEST_F(StorePoolTest, ASwitchToWalModeThatFindsAReadWaitsThenLeavesTheFileAsItWas) {
  save(1);
  Database other = Database::open(dir_ / "history.db").value();
  Result<Database::Lease> reader = other.lend();
  // The open transaction keeps a shared lock after the SELECT, and leaving rollback-journal mode
  // needs the file exclusively.
  ASSERT_EQ(sqlite3_exec(reader.value().get(), "BEGIN; SELECT count(*) FROM data", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  const Status switched = useWriteAheadLog(*db_);
  ASSERT_FALSE(switched.ok());
  EXPECT_EQ(switched.error().text(), "database is locked (5) (SQLITE_BUSY)");
  // The read has to end before the save below, which could not commit while the shared lock is
  // held.
  ASSERT_EQ(sqlite3_exec(reader.value().get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(column("PRAGMA journal_mode"), std::vector<std::string>{"delete"});
  save(2);
  EXPECT_EQ(column("SELECT count(*) FROM data"), std::vector<std::string>{"2"});
}

TEST(Database, OpeningTouchesNothingAndAMissingFolderFailsTheFirstOperation) {
  const std::string path = "/tmp/corvane-no-such-folder/history.db";
  Result<Database> db = Database::open(path);
  ASSERT_TRUE(db.ok());
  const Status ping = db.value().ping();
  ASSERT_FALSE(ping.ok());
  EXPECT_EQ(ping.error().text(), "unable to open database file (14)");
  EXPECT_FALSE(fs::exists("/tmp/corvane-no-such-folder"));
}

TEST(SqliteErrorText, JoinsGeneralTextMessageAndCode) {
  struct Case {
    int code;
    const char* message;
    const char* text;
  };
  // The message is appended only where it adds to SQLite's general text for the code. 517 is an
  // extended form of 5 (5 + 512); it keeps its full number and gets no name in brackets.
  const Case cases[] = {
      {SQLITE_BUSY, "database is locked", "database is locked (5) (SQLITE_BUSY)"},
      {SQLITE_BUSY_SNAPSHOT, "database is locked", "database is locked (517)"},
      {SQLITE_FULL, "database or disk is full", "database or disk is full (13)"},
      {SQLITE_READONLY, "attempt to write a readonly database",
       "attempt to write a readonly database (8)"},
      {SQLITE_ERROR, "no such table: data", "SQL logic error: no such table: data (1)"},
      {SQLITE_CANTOPEN, "", "unable to open database file (14)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sqliteErrorText(c.code, c.message), c.text);
  }
}

}  // namespace
}  // namespace corvane::store
