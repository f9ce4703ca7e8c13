#include "monitor/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"

namespace corvane::monitor {
namespace {

namespace fs = std::filesystem;

clock::ZonedTime queryTime(const char* text) { return clock::parseQueryTimeText(text).value(); }

std::string storageText(int second) {
  char text[32];
  std::snprintf(text, sizeof text, "2024-05-01 %02d:%02d:%02d", second / 3600, second / 60 % 60,
                second % 60);
  return text;
}

Result<std::vector<ServerData>> getLaterList(Database& db, const clock::ZonedTime& t) {
  std::vector<ServerData> list;
  if (Status error = getLaterData(db, t, [&list](const ServerData& s) { list.push_back(s); })) {
    return *error;
  }
  return list;
}

template <class Record>
std::string jsonOf(const Record& record) {
  json::Writer out;
  writeJson(out, record);
  Result<std::string> text = out.finish();
  return text.ok() ? text.value() : "error: " + text.error().text();
}

class HistoryStoreTest : public test::StoreTest {
 protected:
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> values;
    Result<Database::Lease> lease = db_->lend();
    sqlite3_exec(
        lease.value().get(), sql.c_str(),
        [](void* out, int, char** row, char**) {
          static_cast<std::vector<std::string>*>(out)->push_back(row[0] ? row[0] : "NULL");
          return 0;
        },
        &values, nullptr);
    return values;
  }

  void save(int second, bool online = true, double tps = 20) {
    ASSERT_EQ(saveData(*db_, storageText(second), online, tps, 1, 20, "a"), std::nullopt);
  }
};

TEST_F(HistoryStoreTest, StoresEachValueInItsStorageClassAndReadsItBack) {
  ASSERT_EQ(saveData(*db_, "2024-05-01 20:00:10", true, 20.0, 2, 20, "a,b,c"), std::nullopt);
  ASSERT_EQ(saveData(*db_, "2024-05-01 20:00:20", false, 19.87, 0, 0, ""), std::nullopt);
  ASSERT_EQ(saveData(*db_, "2024-05-01 20:00:30", true, std::nullopt, 1, 20, "a"), std::nullopt);
  EXPECT_EQ(column("SELECT typeof(time_index) || typeof(online) || typeof(tps) || "
                   "typeof(online_player) || typeof(max_player) || typeof(player_list) || ':' || "
                   "player_list FROM data ORDER BY time_index"),
            (std::vector<std::string>{
                "textintegerintegerintegerintegertext:a,b,c",
                "textintegerrealintegerintegertext:", "textintegernullintegerintegertext:a"}));

  Result<std::vector<ServerData>> later = getLaterList(*db_, queryTime("2024/05/01 20:00:00"));
  ASSERT_TRUE(later.ok()) << later.error().text();
  ASSERT_EQ(later.value().size(), 3u);
  EXPECT_EQ(jsonOf(later.value()[2]),
            R"({"time":"2024-05-01T20:00:30Z","is_online":true,"tps":null,"online_player":1,)"
            R"("max_player":20})");
  EXPECT_EQ(jsonOf(later.value()[0]),
            R"({"time":"2024-05-01T20:00:10Z","is_online":true,"tps":20,"online_player":2,)"
            R"("max_player":20})");
  EXPECT_EQ(jsonOf(later.value()[1]),
            R"({"time":"2024-05-01T20:00:20Z","is_online":false,"tps":19.87,"online_player":0,)"
            R"("max_player":0})");

  Result<std::optional<DetailedInfo>> first =
      getDetailedData(*db_, queryTime("2024/05/01 8:00:00"));
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_TRUE(first.value().has_value());
  EXPECT_EQ(jsonOf(*first.value()),
            R"({"time":"2024-05-01T20:00:10Z","is_online":true,"tps":20,"online_player":2,)"
            R"("max_player":20,"player_list":"a,b,c"})");
  Result<std::optional<DetailedInfo>> second =
      getDetailedData(*db_, queryTime("2024/05/01 20:00:10"));
  ASSERT_TRUE(second.ok() && second.value().has_value());
  EXPECT_EQ(jsonOf(*second.value()),
            R"({"time":"2024-05-01T20:00:20Z","is_online":false,"tps":19.87,"online_player":0,)"
            R"("max_player":0})");
}

TEST_F(HistoryStoreTest, ReadsAreStrictAndAnEmptyResultIsNoError) {
  const clock::ZonedTime t = queryTime("2024/05/01 00:00:10");
  EXPECT_TRUE(getLaterList(*db_, t).value().empty());
  EXPECT_TRUE(getEarlierData(*db_, t).value().empty());
  EXPECT_FALSE(getDetailedData(*db_, t).value().has_value());

  save(10);
  EXPECT_TRUE(getLaterList(*db_, t).value().empty());
  EXPECT_TRUE(getEarlierData(*db_, t).value().empty());
  EXPECT_FALSE(getDetailedData(*db_, t).value().has_value());
  EXPECT_EQ(getLaterList(*db_, queryTime("2024/05/01 00:00:09")).value().size(), 1u);
  EXPECT_EQ(getEarlierData(*db_, queryTime("2024/05/01 00:00:11")).value().size(), 1u);
}

TEST_F(HistoryStoreTest, EarlierGivesTheSixtyLatestOldestFirst) {
  exec("BEGIN");
  for (int second = 1; second <= 100; ++second) save(second);
  save(101);  // at t itself
  exec("COMMIT");
  Result<std::vector<ServerData>> earlier = getEarlierData(*db_, queryTime("2024/05/01 00:01:41"));
  ASSERT_TRUE(earlier.ok());
  ASSERT_EQ(earlier.value().size(), 60u);
  EXPECT_EQ(clock::storageTimeText(earlier.value().front().Time), storageText(41));
  EXPECT_EQ(clock::storageTimeText(earlier.value().back().Time), storageText(100));
  Result<std::vector<ServerData>> later = getLaterList(*db_, queryTime("2024/05/01 00:00:00"));
  ASSERT_EQ(later.value().size(), 101u);
  EXPECT_EQ(clock::storageTimeText(later.value().back().Time), storageText(101));
}

TEST_F(HistoryStoreTest, ASecondSampleAtTheSameTimeIsRefusedAndTheFirstStays) {
  ASSERT_EQ(saveData(*db_, "2024-05-01 20:00:10", true, 19.5, 1, 20, "a"), std::nullopt);
  const Status second = saveData(*db_, "2024-05-01 20:00:10", false, 0, 0, 0, "");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->text(), "constraint failed: UNIQUE constraint failed: data.time_index (1555)");
  EXPECT_EQ(column("SELECT online || ' ' || tps || ' ' || player_list FROM data"),
            std::vector<std::string>{"1 19.5 a"});
}

TEST_F(HistoryStoreTest, ConvertsForeignRowsByStorageClassOrFailsTheRead) {
  struct Case {
    const char* values;  // the six columns, as SQL
    const char* result;  // the detailed JSON, or the read's error
  };
  const Case cases[] = {
      {"'2024-05-01T20:00:10Z', 1, 19.5, 1, 20, 'a'",
       R"({"time":"2024-05-01T20:00:10Z","is_online":true,"tps":19.5,"online_player":1,)"
       R"("max_player":20,"player_list":"a"})"},
      {"'2024-05-01 20:00:10 +0800 CST', 0, 20, 0, 0, x'6263'",
       R"({"time":"2024-05-01T20:00:10+08:00","is_online":false,"tps":20,"online_player":0,)"
       R"("max_player":0,"player_list":"bc"})"},
      {"'2024-05-01 later', 1, 20, 1, 20, ''",
       R"(converting column "time_index": text "2024-05-01 later" is not a time)"},
      {"'2024-05-02', 2, 20, 1, 20, ''",
       R"(converting column "online": integer 2 is not a boolean (1 or 0))"},
      {"'2024-05-02', NULL, 20, 1, 20, ''",
       R"(converting column "online": NULL is not a boolean (1 or 0))"},
      {"'2024-05-02', 1, 'fast', 1, 20, ''",
       R"(converting column "tps": text "fast" is not a number or NULL)"},
      {"'2024-05-02', 1, NULL, 1, 20, ''",
       R"({"time":"2024-05-02T00:00:00Z","is_online":true,"tps":null,"online_player":1,)"
       R"("max_player":20})"},
      {"'2024-05-02', 1, 20, 2.5, 20, ''",
       R"(converting column "online_player": real 2.5 is not an integer)"},
      {"'2024-05-02', 1, 20, 1, 1e30, ''",
       R"(converting column "max_player": real 1000000000000000000000000000000 is not an )"
       R"(integer)"},
      {"'2024-05-02', 1, 20, 1, 20, NULL",
       R"(converting column "player_list": NULL is not a text)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    exec("DELETE FROM data");
    exec(std::string("INSERT INTO data VALUES (") + c.values + ")");
    const Result<std::optional<DetailedInfo>> read =
        getDetailedData(*db_, queryTime("2024/01/01 00:00:00"));
    EXPECT_EQ(read.ok() ? jsonOf(*read.value()) : read.error().text(), c.result);
  }
}

TEST_F(HistoryStoreTest, ARowThatFailsToConvertFailsTheWholeList) {
  save(1);
  exec("INSERT INTO data VALUES ('2024-05-01 00:00:02', 1, 20, 1, 20, NULL)");
  exec("INSERT INTO data VALUES ('2024-05-01 00:00:03', 1, 20, 1.5, 20, '')");
  EXPECT_FALSE(getLaterList(*db_, queryTime("2024/05/01 00:00:00")).ok());
  EXPECT_FALSE(getEarlierData(*db_, queryTime("2024/05/01 00:00:09")).ok());
  // The detailed read stops at the oldest row, which converts.
  EXPECT_TRUE(getDetailedData(*db_, queryTime("2024/05/01 00:00:00")).ok());
}

TEST_F(HistoryStoreTest, ATableOfAnotherShapeGivesSqlitesError) {
  exec("DROP TABLE data");
  exec("CREATE TABLE data (time_index TEXT PRIMARY KEY)");
  ASSERT_EQ(createTable(*db_), std::nullopt);  // the existing table is used as it is
  const Status saved = saveData(*db_, "2024-05-01 20:00:10", true, 20, 1, 20, "");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->text(), "SQL logic error: table data has no column named online (1)");
  EXPECT_EQ(getLaterList(*db_, queryTime("2024/05/01 00:00:00")).error().text(),
            "SQL logic error: no such column: online (1)");
}

TEST_F(HistoryStoreTest, AFailureWhileSteppingFailsTheRead) {
  exec("BEGIN");
  for (int second = 0; second < 3000; ++second) save(second);
  exec("COMMIT");
  db_.reset();
  // Damage the last pages of the file, where the newest rows and index entries live.
  const fs::path file = dir_ / "history.db";
  const auto size = fs::file_size(file);
  FILE* out = std::fopen(file.c_str(), "r+b");
  ASSERT_NE(out, nullptr);
  std::fseek(out, static_cast<long>(size - 16384), SEEK_SET);
  for (int i = 0; i < 16384; ++i) std::fputc(0xA5, out);
  std::fclose(out);

  Database damaged = Database::open(file).value();
  Result<std::vector<ServerData>> later = getLaterList(damaged, queryTime("2024/05/01 00:00:00"));
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().text().rfind("database disk image is malformed", 0), 0u)
      << later.error().text();
}

TEST_F(HistoryStoreTest, OverlappingOperationsUseSeparateConnections) {
  Result<Database::Lease> held = db_->lend();
  ASSERT_TRUE(held.ok());
  Result<Database::Lease> other = db_->lend();
  ASSERT_TRUE(other.ok());
  EXPECT_NE(held.value().get(), other.value().get());
  EXPECT_EQ(db_->ping(), std::nullopt);
}

// The samples of one getLaterData as "time|json" lines, or its error.
std::vector<std::string> laterLines(Database& db, const char* queryText) {
  std::vector<std::string> lines;
  const Status error = getLaterData(db, queryTime(queryText), [&](const ServerData& s) {
    lines.push_back(clock::storageTimeText(s.Time) + "|" + jsonOf(s));
  });
  if (error) return {"error: " + error->text()};
  return lines;
}

// The same read in pages of at most `limit` samples, each after the last text the one before
// gave.
std::vector<std::string> pageLines(Database& db, const char* queryText, size_t limit) {
  std::vector<std::string> lines;
  std::string after = clock::storageTimeText(queryTime(queryText));
  for (size_t pages = 0;; ++pages) {
    std::vector<std::string> page;
    std::string last;
    const Status error =
        getLaterPage(db, after, limit, [&](std::string_view key, const ServerData& s) {
          last = key;
          page.push_back(clock::storageTimeText(s.Time) + "|" + jsonOf(s));
        });
    if (error) return {"error: " + error->text()};
    EXPECT_LE(page.size(), limit);
    lines.insert(lines.end(), page.begin(), page.end());
    if (page.size() < limit) return lines;
    after = last;
  }
}

TEST_F(HistoryStoreTest, PagesJoinedGiveTheRowsOfOneLaterRead) {
  // Stored out of key order (the clock set back), a NULL TPS, and a time in a form another tool
  // writes, which sorts after the storage text of the same second.
  for (int second : {50, 20, 30, 10, 40}) save(second);
  ASSERT_EQ(saveData(*db_, storageText(25), true, std::nullopt, 1, 20, ""), std::nullopt);
  exec("INSERT INTO data VALUES ('2024-05-01T00:00:30Z', 1, 19.87, 1, 20, '')");
  Database readers = openReadPool(dir_ / "history.db", 2).value();
  for (const char* t : {"2024/05/01 00:00:00", "2024/05/01 00:00:25", "2024/05/01 00:00:50"}) {
    const std::vector<std::string> whole = laterLines(readers, t);
    for (size_t limit : {1, 2, 3, 100}) {
      SCOPED_TRACE(::testing::Message() << t << " by " << limit);
      EXPECT_EQ(pageLines(readers, t, limit), whole);
    }
  }
  EXPECT_EQ(laterLines(readers, "2024/05/01 00:00:00").size(), 7u);

  // Each row comes with the text it is stored under.
  std::vector<std::string> keys;
  ASSERT_EQ(getLaterPage(readers, "2024-05-01 00:00:25", 10,
                         [&](std::string_view key, const ServerData&) { keys.emplace_back(key); }),
            std::nullopt);
  EXPECT_EQ(keys, (std::vector<std::string>{"2024-05-01 00:00:30", "2024-05-01 00:00:40",
                                            "2024-05-01 00:00:50", "2024-05-01T00:00:30Z"}));

  // A row that fails to convert fails the page that reaches it, as it fails the whole read.
  exec("INSERT INTO data VALUES ('2024-05-01 00:00:45', 2, 20, 1, 20, '')");
  EXPECT_EQ(pageLines(readers, "2024/05/01 00:00:00", 4),
            (std::vector<std::string>{"error: converting column \"online\": integer 2 is not a "
                                      "boolean (1 or 0)"}));
  EXPECT_EQ(pageLines(readers, "2024/05/01 00:00:45", 4).size(), 2u);
}

TEST_F(HistoryStoreTest, ABoundedPoolNeverOpensMoreThanItsBound) {
  save(1);
  Database readers = openReadPool(dir_ / "history.db", 3).value();
  std::mutex mutex;
  std::set<sqlite3*> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        {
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
  EXPECT_EQ(cacheSize(readers), -kReaderCacheKiB);
  EXPECT_EQ(cacheSize(*db_), -2000);
}

TEST_F(HistoryStoreTest, InWalModeALongReadDoesNotHoldUpAnInsert) {
  exec("BEGIN");
  for (int second = 0; second < 500; ++second) save(second);
  exec("COMMIT");
  ASSERT_EQ(useWriteAheadLog(*db_), std::nullopt);
  EXPECT_EQ(column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  ASSERT_EQ(useWriteAheadLog(*db_), std::nullopt);  // a file already in WAL mode stays so

  // The insert runs while the read's result set is open, on a connection of its own; the read
  // goes on with the rows as they were when it began.
  Database readers = openReadPool(dir_ / "history.db", 1).value();
  const clock::ZonedTime before = queryTime("2024/04/30 23:59:59");
  size_t read = 0;
  Status inserted = Error("not run");
  ASSERT_EQ(getLaterData(readers, before,
                         [&](const ServerData&) {
                           if (++read == 10) {
                             inserted = saveData(*db_, storageText(600), true, 20, 1, 20, "");
                           }
                         }),
            std::nullopt);
  EXPECT_EQ(inserted, std::nullopt);
  EXPECT_EQ(read, 500u);
  EXPECT_EQ(laterLines(readers, "2024/04/30 23:59:59").size(), 501u);
}

TEST_F(HistoryStoreTest, ASwitchToWalModeThatFindsAReadWaitsThenLeavesTheFileAsItWas) {
  save(1);
  Database other = Database::open(dir_ / "history.db").value();
  Result<Database::Lease> reader = other.lend();
  ASSERT_EQ(sqlite3_exec(reader.value().get(), "BEGIN; SELECT count(*) FROM data", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  const Status switched = useWriteAheadLog(*db_);
  ASSERT_TRUE(switched.has_value());
  EXPECT_EQ(switched->text(), "database is locked (5) (SQLITE_BUSY)");
  ASSERT_EQ(sqlite3_exec(reader.value().get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(column("PRAGMA journal_mode"), std::vector<std::string>{"delete"});
  save(2);
  EXPECT_EQ(column("SELECT count(*) FROM data"), std::vector<std::string>{"2"});
}

TEST_F(HistoryStoreTest, SaveSamplesStoresAllButTheRowsRefusedForGood) {
  save(1);
  const auto sample = [](int second, double tps = 20) {
    return Sample{storageText(second), true, tps, 1, 20, "a"};
  };
  // A time already stored is refused; the others go in, in their order.
  const std::vector<Sample> samples = {sample(3), sample(1, 5), sample(2)};
  SaveOutcome outcome = saveSamples(*db_, samples);
  EXPECT_EQ(outcome.transient, std::nullopt);
  ASSERT_EQ(outcome.refused.size(), 1u);
  EXPECT_EQ(outcome.refused[0].first, 1u);
  EXPECT_EQ(outcome.refused[0].second.text(),
            "constraint failed: UNIQUE constraint failed: data.time_index (1555)");
  EXPECT_EQ(column("SELECT time_index || ' ' || tps FROM data ORDER BY rowid"),
            (std::vector<std::string>{storageText(1) + " 20", storageText(3) + " 20",
                                      storageText(2) + " 20"}));

  // A full disk may pass: nothing is stored, and the same samples go in once there is room. The
  // writer's connection may not grow the file, and a filler takes the room the file has.
  exec("CREATE TABLE filler (x); INSERT INTO filler VALUES (zeroblob(100000))");
  Database writer = Database::open(dir_ / "history.db", {.maxConnections = 1}).value();
  {
    Result<Database::Lease> lease = writer.lend();
    const std::string limit = "PRAGMA max_page_count = " + column("PRAGMA page_count")[0];
    ASSERT_EQ(sqlite3_exec(lease.value().get(), limit.c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  std::vector<Sample> large = {sample(4), sample(5)};
  for (Sample& s : large) s.playerList.assign(6000, 'x');
  outcome = saveSamples(writer, large);
  ASSERT_TRUE(outcome.transient.has_value());
  EXPECT_EQ(outcome.transient->text(), "database or disk is full (13)");
  EXPECT_TRUE(outcome.refused.empty());
  EXPECT_EQ(column("SELECT count(*) FROM data"), std::vector<std::string>{"3"});
  exec("DELETE FROM filler");
  outcome = saveSamples(writer, large);
  EXPECT_EQ(outcome.transient, std::nullopt);
  EXPECT_TRUE(outcome.refused.empty());
  EXPECT_EQ(column("SELECT count(*) FROM data"), std::vector<std::string>{"5"});

  // A table of another shape refuses every sample for good.
  exec("DROP TABLE data; CREATE TABLE data (time_index TEXT PRIMARY KEY)");
  outcome = saveSamples(writer, samples);
  EXPECT_EQ(outcome.transient, std::nullopt);
  ASSERT_EQ(outcome.refused.size(), 3u);
  EXPECT_EQ(outcome.refused[2].second.text(),
            "SQL logic error: table data has no column named online (1)");
}

TEST(StoredServerData, IsWhatAReadOfTheStoredRowGives) {
  char pattern[] = "/tmp/corvane-stored-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  {
    Database db = Database::open(dir / "history.db").value();
    ASSERT_EQ(createTable(db), std::nullopt);
    const double values[] = {20.0,
                             19.87,
                             -0.0,
                             0.0,
                             -3,
                             1e300,
                             std::ldexp(1.0, 63),
                             -std::ldexp(1.0, 63),
                             std::ldexp(1.0, 62),
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::denorm_min()};
    std::vector<Sample> samples;
    for (size_t i = 0; i < std::size(values); ++i) {
      samples.push_back({storageText(static_cast<int>(i)), i % 2 == 0, values[i],
                         static_cast<int64_t>(i), -7, "a,b"});
    }
    samples.push_back({storageText(99), false, std::nullopt, 0, 0, ""});
    ASSERT_TRUE(saveSamples(db, samples).refused.empty());
    std::vector<ServerData> read;
    ASSERT_EQ(getLaterData(db, queryTime("2024/04/30 23:59:59"),
                           [&](const ServerData& s) { read.push_back(s); }),
              std::nullopt);
    ASSERT_EQ(read.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      SCOPED_TRACE(samples[i].time);
      const std::optional<ServerData> stored = storedServerData(samples[i]);
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(jsonOf(*stored), jsonOf(read[i]));
      EXPECT_EQ(stored->Time, read[i].Time);
      EXPECT_EQ(stored->Tps.has_value(), read[i].Tps.has_value());
      if (stored->Tps && read[i].Tps) {
        EXPECT_EQ(std::signbit(*stored->Tps), std::signbit(*read[i].Tps));
        EXPECT_EQ(*stored->Tps, *read[i].Tps);
      }
    }
  }
  EXPECT_EQ(storedServerData({"yesterday", true, 20, 1, 20, ""}), std::nullopt);
  fs::remove_all(dir);
}

TEST(Database, OpeningTouchesNothingAndAMissingFolderFailsTheFirstOperation) {
  const std::string path = "/tmp/corvane-no-such-folder/history.db";
  Result<Database> db = Database::open(path);
  ASSERT_TRUE(db.ok());
  const Status ping = db.value().ping();
  ASSERT_TRUE(ping.has_value());
  EXPECT_EQ(ping->text(), "unable to open database file (14)");
  EXPECT_FALSE(fs::exists("/tmp/corvane-no-such-folder"));
}

TEST(SqliteErrorText, JoinsGeneralTextMessageAndCode) {
  struct Case {
    int code;
    const char* message;
    const char* text;
  };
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
}  // namespace corvane::monitor
