/*
 * Checks how server samples are written to the history database and read back, including rows and
 * damage that the save calls themselves would not produce. Samples go in through saveData or
 * saveSamples, while exec places raw SQL rows where a test needs a value those calls refuse. The
 * reads then start from a query time and go later, earlier, to one detailed row, or page by page,
 * and column looks at the stored values without the conversion the reads do. The tests share the
 * fixture's db_ and its history.db in dir_, so a second Database opened on that path sees the same
 * rows.
 */
#include "store/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "store/rollups.h"
#include "store_fixture.h"

namespace corvane::store {
namespace {

namespace fs = std::filesystem;
using test::getLaterList;
using test::HistoryStoreTest;
using test::jsonOf;
using test::laterLines;
using test::queryTime;
using test::storageText;

// The three samples cover a whole TPS, a fractional one and none. SQLite's integer affinity turns
// 20.0 into an integer but keeps 19.87 as a real, so a reader must accept both classes in the same
// column.
TEST_F(HistoryStoreTest, StoresEachValueInItsStorageClassAndReadsItBack) {
  ASSERT_TRUE(saveData(*db_, {"2024-05-01 20:00:10", true, 20.0, 2, 20, "a,b,c"}).ok());
  ASSERT_TRUE(saveData(*db_, {"2024-05-01 20:00:20", false, 19.87, 0, 0, ""}).ok());
  ASSERT_TRUE(saveData(*db_, {"2024-05-01 20:00:30", true, std::nullopt, 1, 20, "a"}).ok());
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

  // The hour has one digit here. Compared as raw text, "8:00:00" would sort after "20:00:10" and
  // miss the row, so getting that row shows that the query time is brought to the padded storage
  // form first.
  Result<std::optional<DetailedInfo>> first =
      getDetailedData(*db_, queryTime("2024/05/01 8:00:00"));
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_TRUE(first.value().has_value());
  EXPECT_EQ(jsonOf(*first.value()),
            R"({"time":"2024-05-01T20:00:10Z","is_online":true,"tps":20,"online_player":2,)"
            R"("max_player":20,"player_list":"a,b,c"})");
  // Asking at exactly 20:00:10 gives the sample of 20:00:20, since the read takes the oldest row
  // strictly after the time. That row's player list is empty, and the JSON then leaves the field
  // out rather than writing an empty string.
  Result<std::optional<DetailedInfo>> second =
      getDetailedData(*db_, queryTime("2024/05/01 20:00:10"));
  ASSERT_TRUE(second.ok() && second.value().has_value());
  EXPECT_EQ(jsonOf(*second.value()),
            R"({"time":"2024-05-01T20:00:20Z","is_online":false,"tps":19.87,"online_player":0,)"
            R"("max_player":0})");
}

// Only finite numbers go in; an infinity already in a file (an older version stored one for a
// TPS of 400 digits) is answered as null by every read, the range read included.
TEST_F(HistoryStoreTest, ATpsThatIsNotFiniteIsRefusedAndOneStoredReadsAsNull) {
  for (const double tps : {std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
    const Status refused = saveData(*db_, {"2024-05-01 20:00:05", true, tps, 1, 20, "a"});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().text().find("not a finite number"), std::string::npos)
        << refused.error().text();
  }
  // A refused sample must leave no row behind, so the table is still empty after three attempts at
  // the same time.
  EXPECT_EQ(column("SELECT count(*) FROM data"), std::vector<std::string>{"0"});

  // SQLite reads the literal 9e999 as infinity because it is beyond the range of a double. Raw SQL
  // is needed to get it in, as saveData has just refused the same value.
  exec("INSERT INTO data VALUES ('2024-05-01 20:00:10', 1, 9e999, 1, 20, 'a'),"
       " ('2024-05-01 20:00:20', 1, -9e999, 1, 20, 'a')");
  const std::string inf =
      R"({"time":"2024-05-01T20:00:10Z","is_online":true,"tps":null,"online_player":1,)"
      R"("max_player":20})";
  EXPECT_EQ(laterLines(*db_, "2024/05/01 20:00:00").front(), "2024-05-01 20:00:10|" + inf);
  Result<std::vector<ServerData>> earlier = getEarlierData(*db_, queryTime("2024/05/01 21:00:00"));
  ASSERT_TRUE(earlier.ok()) << earlier.error().text();
  ASSERT_EQ(earlier.value().size(), 2u);
  EXPECT_EQ(jsonOf(earlier.value()[0]), inf);
  EXPECT_FALSE(earlier.value()[1].Tps.has_value());
  Result<std::optional<DetailedInfo>> detailed =
      getDetailedData(*db_, queryTime("2024/05/01 20:00:00"));
  ASSERT_TRUE(detailed.ok() && detailed.value().has_value());
  EXPECT_EQ(jsonOf(*detailed.value()),
            R"({"time":"2024-05-01T20:00:10Z","is_online":true,"tps":null,"online_player":1,)"
            R"("max_player":20,"player_list":"a"})");

  // A rollup that holds one, as an older fold may have left it, reads as no TPS too.
  exec("INSERT INTO rollup_minute VALUES (28589520, 1, 1, 1, 9e999, 9e999, 9e999, 1, 1, 20, 1, "
       "9e999, 9e999)");
  // Bucket 28589520 counts minutes, and 28589520 * 60 = 1715371200, so a range of an hour to
  // either side holds exactly that one bucket. It lies days after the two raw rows above, which
  // therefore play no part.
  const RangePlan plan{RangeSource::Minute, 1715371200 - 3600, 1715371200 + 3600, 60};
  Result<RangeData> range = getRangeData(*db_, plan);
  ASSERT_TRUE(range.ok()) << range.error().text();
  ASSERT_EQ(range.value().buckets.size(), 1u);
  // JSON has no number for infinity, so a value that slipped through the range read would show up
  // when the answer is written and not just in the fields checked below.
  EXPECT_EQ(jsonOf(range.value()).find("error"), std::string::npos) << jsonOf(range.value());
  EXPECT_FALSE(range.value().buckets[0].tpsMax.has_value());
  // The average comes from a sum and a sample count. With one sample and an infinite sum it has no
  // finite value, so it has to be dropped just like the stored maximum.
  EXPECT_FALSE(range.value().buckets[0].msptAvg.has_value());
  EXPECT_FALSE(range.value().buckets[0].msptMax.has_value());
}

// Both bounds are exclusive: a row at t belongs to neither the later nor the earlier read. Finding
// nothing is a successful result holding an empty list or no value, which callers must tell apart
// from an error.
TEST_F(HistoryStoreTest, ReadsAreStrictAndAnEmptyResultIsNoError) {
  const clock::ZonedTime t = queryTime("2024/05/01 00:00:10");
  EXPECT_TRUE(getLaterList(*db_, t).value().empty());
  EXPECT_TRUE(getEarlierData(*db_, t).value().empty());
  EXPECT_FALSE(getDetailedData(*db_, t).value().has_value());

  save(10);
  EXPECT_TRUE(getLaterList(*db_, t).value().empty());
  EXPECT_TRUE(getEarlierData(*db_, t).value().empty());
  EXPECT_FALSE(getDetailedData(*db_, t).value().has_value());
  // Moving the query time one second to either side brings the same row in, so it was the strict
  // bound that hid it above, not a failed save.
  EXPECT_EQ(getLaterList(*db_, queryTime("2024/05/01 00:00:09")).value().size(), 1u);
  EXPECT_EQ(getEarlierData(*db_, queryTime("2024/05/01 00:00:11")).value().size(), 1u);
}

TEST_F(HistoryStoreTest, EarlierGivesTheSixtyLatestOldestFirst) {
  exec("BEGIN");
  for (int second = 1; second <= 100; ++second) save(second);
  save(101);  // at t itself
  exec("COMMIT");
  // 00:01:41 is second 101, so that row is excluded and 1 to 100 remain. The latest sixty of them
  // are 41 to 100, and they come back in ascending order although the limit has to be counted from
  // the newest end.
  Result<std::vector<ServerData>> earlier = getEarlierData(*db_, queryTime("2024/05/01 00:01:41"));
  ASSERT_TRUE(earlier.ok());
  ASSERT_EQ(earlier.value().size(), 60u);
  EXPECT_EQ(clock::storageTimeText(earlier.value().front().Time), storageText(41));
  EXPECT_EQ(clock::storageTimeText(earlier.value().back().Time), storageText(100));
  // The later read has no limit of sixty: all 101 rows come back, the last one included.
  Result<std::vector<ServerData>> later = getLaterList(*db_, queryTime("2024/05/01 00:00:00"));
  ASSERT_EQ(later.value().size(), 101u);
  EXPECT_EQ(clock::storageTimeText(later.value().back().Time), storageText(101));
}

TEST_F(HistoryStoreTest, ASecondSampleAtTheSameTimeIsRefusedAndTheFirstStays) {
  ASSERT_TRUE(saveData(*db_, {"2024-05-01 20:00:10", true, 19.5, 1, 20, "a"}).ok());
  // This sample differs from the first in each value but the time, so a replacement or a partial
  // update of the row would show in the column check below.
  const Status second = saveData(*db_, {"2024-05-01 20:00:10", false, 0, 0, 0, ""});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(),
            "constraint failed: UNIQUE constraint failed: data.time_index (1555)");
  EXPECT_EQ(column("SELECT online || ' ' || tps || ' ' || player_list FROM data"),
            std::vector<std::string>{"1 19.5 a"});
}

// Seconds 2 and 3 hold values the columns accept but the conversion does not: a NULL player list,
// and a player count of 1.5, which integer affinity leaves as a real. The good row at second 1 is
// not returned alone, so a caller never takes a partial list for a full one.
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
  ASSERT_TRUE(createTable(*db_).ok());  // the existing table is used as it is
  const Status saved = saveData(*db_, {"2024-05-01 20:00:10", true, 20, 1, 20, ""});
  ASSERT_FALSE(saved.ok());
  // SQLite's message and its code in brackets are passed on unchanged, for the write here and for
  // the read below.
  EXPECT_EQ(saved.error().text(), "SQL logic error: table data has no column named online (1)");
  EXPECT_EQ(getLaterList(*db_, queryTime("2024/05/01 00:00:00")).error().text(),
            "SQL logic error: no such column: online (1)");
}

TEST_F(HistoryStoreTest, AFailureWhileSteppingFailsTheRead) {
  exec("BEGIN");
  for (int second = 0; second < 3000; ++second) save(second);
  exec("COMMIT");
  // The database must be closed before its file is changed by hand. Closing the last connection
  // moves the write-ahead log into the main file, so the size read below covers all the rows and
  // no log is left to supply good copies of the damaged pages.
  db_.reset();
  // Damage the last pages of the file, where the newest rows and index entries live.
  const fs::path file = dir_ / "history.db";
  const auto size = fs::file_size(file);
  // Mode "r+b" overwrites in place and keeps the rest of the file, whereas "wb" would empty it.
  // The 3000 rows make the file far larger than 16384 bytes, so the subtraction for the offset
  // cannot wrap.
  FILE* out = std::fopen(file.c_str(), "r+b");
  ASSERT_NE(out, nullptr);
  std::fseek(out, static_cast<long>(size - 16384), SEEK_SET);
  for (int i = 0; i < 16384; ++i) std::fputc(0xA5, out);
  std::fclose(out);

  // Opening still works because the header and schema are at the front of the file. The damage is
  // met while rows are being stepped through, after good ones have been read, and those must not
  // be returned as if they were the whole answer.
  Database damaged = Database::open(file).value();
  Result<std::vector<ServerData>> later = getLaterList(damaged, queryTime("2024/05/01 00:00:00"));
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().text().rfind("database disk image is malformed", 0), 0u)
      << later.error().text();
}

// The same read in pages of at most `limit` samples, each after the last text the one before
// gave.
std::vector<std::string> pageLines(Database& db, const char* queryText, size_t limit) {
  std::vector<std::string> lines;
  std::string after = clock::storageTimeText(queryTime(queryText));
  for (size_t pages = 0;; ++pages) {
    std::vector<std::string> page;
    std::string last;
    const Status status =
        getLaterPage(db, after, limit, [&](std::string_view key, const ServerData& s) {
          last = key;
          page.push_back(clock::storageTimeText(s.Time) + "|" + jsonOf(s));
        });
    // An error replaces the lines gathered so far, so the caller sees the failure alone even when
    // earlier pages succeeded.
    if (!status.ok()) return {"error: " + status.error().text()};
    EXPECT_LE(page.size(), limit);
    lines.insert(lines.end(), page.begin(), page.end());
    // A page shorter than the limit is the last one. When the rows divide evenly, one more read is
    // needed: 7 rows by 1 take an eighth page, which is empty and ends the loop.
    if (page.size() < limit) return lines;
    // The next page must start from the stored text, not from the parsed time written out again.
    // "2024-05-01T00:00:30Z" would turn into "2024-05-01 00:00:30", which sorts earlier, and the
    // loop would keep returning to rows it had already given.
    after = last;
  }
}

TEST_F(HistoryStoreTest, PagesJoinedGiveTheRowsOfOneLaterRead) {
  // Stored out of key order (the clock set back), a NULL TPS, and a time in a form another tool
  // writes, which sorts after the storage text of the same second.
  for (int second : {50, 20, 30, 10, 40}) save(second);
  ASSERT_TRUE(saveData(*db_, {storageText(25), true, std::nullopt, 1, 20, ""}).ok());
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
  ASSERT_TRUE(getLaterPage(readers, "2024-05-01 00:00:25", 10,
                           [&](std::string_view key, const ServerData&) { keys.emplace_back(key); })
                  .ok());
  EXPECT_EQ(keys, (std::vector<std::string>{"2024-05-01 00:00:30", "2024-05-01 00:00:40",
                                            "2024-05-01 00:00:50", "2024-05-01T00:00:30Z"}));

  // A row that fails to convert fails the page that reaches it, as it fails the whole read.
  exec("INSERT INTO data VALUES ('2024-05-01 00:00:45', 2, 20, 1, 20, '')");
  // By fours, the first page holds seconds 10, 20, 25 and 30 and succeeds. The second passes 40
  // and fails at 45, so the whole answer is the error.
  EXPECT_EQ(pageLines(readers, "2024/05/01 00:00:00", 4),
            (std::vector<std::string>{"error: converting column \"online\": integer 2 is not a "
                                      "boolean (1 or 0)"}));
  // Starting at the bad row's own time skips it, since the bound is strict. That leaves second 50
  // and the row in the other time form.
  EXPECT_EQ(pageLines(readers, "2024/05/01 00:00:45", 4).size(), 2u);
}

TEST_F(HistoryStoreTest, SaveSamplesStoresAllButTheRowsRefusedForGood) {
  save(1);
  const auto sample = [](int second, double tps = 20) {
    return Sample{storageText(second), true, tps, 1, 20, "a"};
  };
  // A time already stored is refused; the others go in, in their order.
  const std::vector<Sample> samples = {sample(3), sample(1, 5), sample(2)};
  SaveOutcome outcome = saveSamples(*db_, samples);
  EXPECT_TRUE(outcome.transient.ok());
  ASSERT_EQ(outcome.refused.size(), 1u);
  // The first part of a refusal is the index in the vector passed in, here the sample for second
  // 1, so a caller can tell which one to drop.
  EXPECT_EQ(outcome.refused[0].first, 1u);
  EXPECT_EQ(outcome.refused[0].second.text(),
            "constraint failed: UNIQUE constraint failed: data.time_index (1555)");
  // The rowid order shows the order of insertion, 3 before 2. Second 1 keeps its TPS of 20, not
  // the 5 that was refused.
  EXPECT_EQ(column("SELECT time_index || ' ' || tps FROM data ORDER BY rowid"),
            (std::vector<std::string>{storageText(1) + " 20", storageText(3) + " 20",
                                      storageText(2) + " 20"}));

  // A full disk may pass: nothing is stored, and the same samples go in once there is room. The
  // writer's connection may not grow the file, and a filler takes the room the file has.
  exec("CREATE TABLE filler (x); INSERT INTO filler VALUES (zeroblob(100000))");
  // max_page_count applies to the connection that sets it, so the pool is held to one: the
  // connection limited in the block below is then the one saveSamples gets. The block also ends
  // the lease, which gives that connection back.
  Database writer = Database::open(dir_ / "history.db", {.maxConnections = 1}).value();
  {
    Result<Database::Lease> lease = writer.lend();
    const std::string limit = "PRAGMA max_page_count = " + column("PRAGMA page_count")[0];
    ASSERT_EQ(sqlite3_exec(lease.value().get(), limit.c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  std::vector<Sample> large = {sample(4), sample(5)};
  // Lists of 6000 characters need more pages than the capped file can spare, so the insert must
  // run out of space.
  for (Sample& s : large) s.playerList.assign(6000, 'x');
  outcome = saveSamples(writer, large);
  ASSERT_FALSE(outcome.transient.ok());
  EXPECT_EQ(outcome.transient.error().text(), "database or disk is full (13)");
  EXPECT_TRUE(outcome.refused.empty());
  EXPECT_EQ(column("SELECT count(*) FROM data"), std::vector<std::string>{"3"});
  // Deleting the filler puts its pages on the file's free list, and SQLite reuses those without
  // growing the file. The limit stays in force, yet the same samples now fit.
  exec("DELETE FROM filler");
  outcome = saveSamples(writer, large);
  EXPECT_TRUE(outcome.transient.ok());
  EXPECT_TRUE(outcome.refused.empty());
  EXPECT_EQ(column("SELECT count(*) FROM data"), std::vector<std::string>{"5"});

  // A table of another shape refuses every sample for good.
  exec("DROP TABLE data; CREATE TABLE data (time_index TEXT PRIMARY KEY)");
  outcome = saveSamples(writer, samples);
  EXPECT_TRUE(outcome.transient.ok());
  ASSERT_EQ(outcome.refused.size(), 3u);
  EXPECT_EQ(outcome.refused[2].second.text(),
            "SQL logic error: table data has no column named online (1)");
}

}  // namespace
}  // namespace corvane::store
