#include "store/rollups.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "store_fixture.h"

namespace corvane::store {
namespace {

using test::kDay;
using test::kDayStart;
using test::kHour;
using test::textAt;
using test::timeAt;

// A bucket as the test computes it straight from `data`.
struct Expected {
  int64_t k, samples, online, tpsSamples;
  std::optional<double> tpsMin, tpsAvg, tpsMax;
  int64_t playersMax;
  double playersAvg;
  int64_t capacity;
  int64_t msptSamples;
  std::optional<double> msptAvg, msptMax;
};

class RollupsTest : public test::StoreTest {
 protected:
  // Three days of samples with what a real history holds: an outage, a stretch without TPS,
  // a gap with no samples, a clock set back by 30 minutes (rows refused and rows stored out of
  // order in minutes already rolled up) and a row whose time no date function reads. Tick times
  // on the second day, some with a slow end and some with the mean alone.
  std::vector<Sample> history() {
    std::vector<Sample> samples;
    for (int64_t t = kDayStart; t < kDayStart + 3 * kDay; t += 10) {
      const int64_t i = (t - kDayStart) / 10;
      if (t >= kDayStart + 30000 && t < kDayStart + 37200) continue;  // two hours not monitored
      Sample s{textAt(t), true, 15 + static_cast<double>(i % 11) * 0.5, i % 7, 20, ""};
      if (t >= kDayStart + 90000 && t < kDayStart + 93600) s = {textAt(t), false, 0, 0, 0, ""};
      if (t >= kDayStart + 120000 && t < kDayStart + 126000) s.tps.reset();
      if (s.online && t >= kDayStart + 86400 && t < kDayStart + 2 * int64_t{86400}) {
        s.msptAvg = 10 + static_cast<double>(i % 13) * 4.5;
        if (i % 3 != 0) s.msptMax = *s.msptAvg * 2;
      }
      samples.push_back(s);
    }
    for (int64_t t = kDayStart + 150000 - 1800; t < kDayStart + 150000; t += 7) {
      samples.push_back({textAt(t), true, 19.5, 3, 25, ""});  // most refused, the rest between
    }
    samples.push_back({"not a time", true, 1, 99, 99, ""});
    return samples;
  }

  std::vector<Expected> direct(const RangePlan& plan) {
    const std::string sqlText =
        "SELECT (s - " + std::to_string(plan.from) + ") / " + std::to_string(plan.bucketSeconds) +
        " AS k, count(*), sum(online = 1), sum(online = 1 AND tps IS NOT NULL), "
        "min(CASE WHEN online = 1 THEN tps END), avg(CASE WHEN online = 1 THEN tps END), "
        "max(CASE WHEN online = 1 THEN tps END), max(online_player), avg(online_player), "
        "coalesce(max(CASE WHEN online = 1 THEN max_player END), 0), count(mspt_avg), "
        "avg(mspt_avg), max(coalesce(peak, mspt_avg)) FROM (SELECT "
        "CAST(strftime('%s', data.time_index) AS INTEGER) AS s, data.*, mspt_avg, "
        "tick_times.mspt_max AS peak FROM data LEFT JOIN tick_times ON tick_times.time_index = "
        "data.time_index) WHERE s >= " +
        std::to_string(plan.from) + " AND s < " + std::to_string(plan.to) +
        " GROUP BY k ORDER BY k";
    std::vector<Expected> rows;
    Result<Database::Lease> lease = db_->lend();
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(lease.value().get(), sqlText.c_str(), -1, &stmt, nullptr),
              SQLITE_OK);
    const auto optional = [stmt](int column) -> std::optional<double> {
      if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
      return sqlite3_column_double(stmt, column);
    };
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      rows.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1),
                      sqlite3_column_int64(stmt, 2), sqlite3_column_int64(stmt, 3), optional(4),
                      optional(5), optional(6), sqlite3_column_int64(stmt, 7),
                      sqlite3_column_double(stmt, 8), sqlite3_column_int64(stmt, 9),
                      sqlite3_column_int64(stmt, 10), optional(11), optional(12)});
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  // The totals of samples kept in history_marks are what each rollup holds.
  void expectTotalsMatchTables() {
    for (const char* table : {"rollup_minute", "rollup_hour"}) {
      SCOPED_TRACE(table);
      Result<Database::Lease> lease = db_->lend();
      sqlite3_stmt* stmt = nullptr;
      const std::string sqlText =
          std::string("SELECT (SELECT time_index FROM history_marks WHERE name = '") + table +
          " samples') = CAST((SELECT coalesce(sum(samples), 0) FROM " + table + ") AS TEXT)";
      ASSERT_EQ(sqlite3_prepare_v2(lease.value().get(), sqlText.c_str(), -1, &stmt, nullptr),
                SQLITE_OK);
      ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
      EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
      sqlite3_finalize(stmt);
    }
  }

  void expectRangesMatchData() {
    struct Case {
      int64_t from, to, points;
      RangeSource source;
    };
    const Case cases[] = {
        {kDayStart, kDayStart + 3600, 500, RangeSource::Raw},              // one hour
        {kDayStart + 29000, kDayStart + 38000, 900, RangeSource::Raw},     // across the gap
        {kDayStart + 5, kDayStart + 86400 + 7, 500, RangeSource::Minute},  // a day, unaligned
        {kDayStart + 86400, kDayStart + 2 * kDay, kDay / 60, RangeSource::Minute},
        {kDayStart + 148000, kDayStart + 151000, 50, RangeSource::Minute},  // the clock set back
        {kDayStart - 86400, kDayStart + 4 * kDay, 100, RangeSource::Hour},  // beyond both ends
        {kDayStart, kDayStart + 3 * kDay, 7, RangeSource::Hour},
        {kDayStart + 90000, kDayStart + 93600, 1, RangeSource::Hour},  // the outage alone
        {kDayStart + 10 * kDay, kDayStart + 11 * kDay, 500, RangeSource::Minute},  // future
    };
    for (const Case& c : cases) {
      SCOPED_TRACE("range " + textAt(c.from) + " to " + textAt(c.to));
      const Result<RangePlan> plan = planRange(timeAt(c.from), timeAt(c.to), c.points);
      ASSERT_TRUE(plan.ok());
      EXPECT_EQ(plan.value().source, c.source);
      const Result<RangeData> range = getRangeData(*db_, plan.value());
      ASSERT_TRUE(range.ok()) << range.error().text();
      const std::vector<Expected> expected = direct(plan.value());
      ASSERT_EQ(range.value().buckets.size(), expected.size());
      EXPECT_LE(static_cast<int64_t>(expected.size()), c.points);
      for (size_t i = 0; i < expected.size(); ++i) {
        const RangeBucket& got = range.value().buckets[i];
        const Expected& want = expected[i];
        EXPECT_EQ(got.start.wall.time_since_epoch().count(),
                  plan.value().from + want.k * plan.value().bucketSeconds);
        EXPECT_EQ(got.samples, want.samples);
        EXPECT_EQ(got.onlineSamples, want.online);
        EXPECT_EQ(got.tpsSamples, want.tpsSamples);
        EXPECT_EQ(got.tpsMin, want.tpsMin);
        EXPECT_EQ(got.tpsMax, want.tpsMax);
        ASSERT_EQ(got.tpsAvg.has_value(), want.tpsAvg.has_value());
        if (want.tpsAvg) {
          EXPECT_NEAR(*got.tpsAvg, *want.tpsAvg, 1e-9);
        }
        EXPECT_EQ(got.playersMax, want.playersMax);
        EXPECT_NEAR(got.playersAvg, want.playersAvg, 1e-9);
        EXPECT_EQ(got.capacity, want.capacity);
        EXPECT_EQ(got.msptSamples, want.msptSamples);
        EXPECT_EQ(got.msptMax, want.msptMax);
        ASSERT_EQ(got.msptAvg.has_value(), want.msptAvg.has_value());
        if (want.msptAvg) {
          EXPECT_NEAR(*got.msptAvg, *want.msptAvg, 1e-9);
        }
      }
    }
  }
};

TEST_F(RollupsTest, RangesFromEachSourceMatchTheSamples) {
  store(history());
  expectRangesMatchData();
}

// Rows that reached `data` without their fold (a file from before the rollups, a damaged rollup
// table, a fold that failed for good) are folded at start, each once.
TEST_F(RollupsTest, TheStartFoldsWhatTheRollupsLack) {
  const std::vector<Sample> samples = history();
  const std::vector<Sample> early(samples.begin(), samples.begin() + 10000);
  const std::vector<Sample> late(samples.begin() + 10000, samples.end());
  store(early);
  // Rows stored as an earlier version did, without folding.
  exec("BEGIN");
  for (const Sample& s : late) {
    exec("INSERT OR IGNORE INTO data VALUES ('" + s.time + "', " + (s.online ? "1" : "0") + ", " +
         (s.tps ? std::to_string(*s.tps) : "NULL") + ", " + std::to_string(s.onlinePlayer) + ", " +
         std::to_string(s.maxPlayer) + ", '')");
  }
  exec("COMMIT");

  std::vector<std::string> lines;
  const ProgressLine progress = [&lines](const std::string& line) { lines.push_back(line); };
  ASSERT_TRUE(foldPendingRows(*db_, progress).ok());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("[INFO] Folding ", 0), 0u) << lines.front();
  expectRangesMatchData();

  lines.clear();
  ASSERT_TRUE(foldPendingRows(*db_, progress).ok());  // nothing left: nothing twice
  EXPECT_TRUE(lines.empty());
  expectRangesMatchData();

  // What the start finds in the file, and whether it rebuilds the rollups from it: each way the
  // rollups can stop matching the totals kept with them, and a file folded before the totals
  // were kept, whose tables are measured once.
  const struct {
    const char* damage;
    bool rebuilds;
  } cases[] = {
      {"DROP TABLE rollup_hour; CREATE TABLE rollup_hour (bucket TEXT, samples TEXT)", true},
      {"DROP TABLE rollup_minute", true},
      {"INSERT INTO history_marks VALUES ('rollups rebuild', ''); DELETE FROM rollup_minute", true},
      {"DELETE FROM rollup_hour", true},
      {"UPDATE history_marks SET time_index = '1' WHERE name = 'rollup_hour samples'", true},
      {"UPDATE history_marks SET time_index = 'many' WHERE name = 'rollup_minute samples'", true},
      {"DELETE FROM history_marks WHERE name = 'rollups'", true},  // else all would fold twice
      {"DELETE FROM history_marks WHERE name LIKE '% samples'", false},
      {"DELETE FROM history_marks WHERE name LIKE '% samples'; DELETE FROM rollup_minute", true},
      {"DELETE FROM history_marks WHERE name LIKE '% samples'; DELETE FROM rollup_minute; "
       "DELETE FROM rollup_hour",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    exec(c.damage);
    lines.clear();
    ASSERT_TRUE(foldPendingRows(*db_, progress).ok());
    if (c.rebuilds) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), "[INFO] Rebuilding the history's rollups from its samples");
    } else {
      EXPECT_TRUE(lines.empty());
    }
    expectRangesMatchData();
    expectTotalsMatchTables();
  }

  // Rows stored after the start are folded one by one, their totals with them.
  const std::vector<Sample> after = {{textAt(kDayStart + 5 * kDay), true, 20, 1, 20, ""},
                                     {"later", true, 20, 1, 20, ""}};
  store(after);
  expectRangesMatchData();
  expectTotalsMatchTables();
}

TEST_F(RollupsTest, PlansAreBoundedAndRefuseBadRanges) {
  struct Case {
    int64_t from, to, points;
    const char* refusal;  // nullptr: planned
  };
  const Case cases[] = {
      {kDayStart, kDayStart, 10, "the end of the range is not after its start"},
      {kDayStart, kDayStart - 1, 10, "the end of the range is not after its start"},
      {kDayStart, kDayStart + 60, 0, "the number of points must be from 1 to 2000"},
      {kDayStart, kDayStart + 60, 2001, "the number of points must be from 1 to 2000"},
      {kDayStart, kDayStart + 1, 1, nullptr},
      {kDayStart + 59, kDayStart + 61 + 5 * kHour, 2000, nullptr},
      {kDayStart + 1, kDayStart + 365 * kDay - 1, 500, nullptr},
      {-62167219200, 253402300799, 2000, nullptr},  // 0000-01-01 to 9999-12-31
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.to) + " " +
                 std::to_string(c.points));
    const Result<RangePlan> plan = planRange(timeAt(c.from), timeAt(c.to), c.points);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(plan.ok());
      EXPECT_EQ(plan.error().text(), c.refusal);
      continue;
    }
    ASSERT_TRUE(plan.ok());
    const RangePlan& p = plan.value();
    EXPECT_LE(p.from, c.from);
    EXPECT_GE(p.to, c.to);
    EXPECT_LE((p.to - p.from + p.bucketSeconds - 1) / p.bucketSeconds, c.points);
    if (p.source != RangeSource::Raw) {
      const int64_t unit = p.source == RangeSource::Minute ? 60 : 3600;
      EXPECT_EQ(p.from % unit, 0);
      EXPECT_EQ(p.bucketSeconds % unit, 0);
    }
    EXPECT_TRUE(getRangeData(*db_, p).ok());
  }
}

}  // namespace
}  // namespace corvane::store
