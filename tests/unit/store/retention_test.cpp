#include "store/retention.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/rollups.h"
#include "store/sessions.h"
#include "store_fixture.h"

namespace corvane::store {
namespace {

using test::kDay;
using test::kDayStart;
using test::textAt;

class RetentionTest : public test::StoreTest {
 protected:
  void SetUp() override {
    test::StoreTest::SetUp();
    // Ten days, a sample a minute, a player on every other hour, tick times on every sample.
    std::vector<Sample> samples;
    for (int64_t t = kDayStart; t < kDayStart + 10 * kDay; t += 60) {
      samples.push_back({textAt(t), true, 20.0, 1, 20, (t / 3600) % 2 ? "alice" : "", 12.5});
    }
    store(samples);
  }

  std::string value(const std::string& sqlText) {
    Result<Database::Lease> lease = db_->lend();
    std::string out;
    sqlite3_exec(
        lease.value().get(), sqlText.c_str(),
        [](void* to, int, char** row, char**) {
          *static_cast<std::string*>(to) = row[0] ? row[0] : "NULL";
          return 0;
        },
        &out, nullptr);
    return out;
  }
};

TEST_F(RetentionTest, DeletesOnlyOlderRowsAndKeepsRollupsAndSessions) {
  const std::string rollups =
      value("SELECT total(samples) || ' ' || total(mspt_samples) FROM rollup_hour");
  const std::string sessions = value(
      "SELECT count(*) || ' ' || total(ended - first_seen) FROM "
      "player_sessions");
  struct Case {
    int64_t before;  // seconds after the first sample
    int64_t left;    // rows left after it
  };
  const Case cases[] = {
      {-86400, 14400},                // before every row: nothing goes
      {3 * kDay + 30, 14400 - 4321},  // the first three days and a minute's sample
      {3 * kDay + 30, 14400 - 4321},  // again: nothing more
      {20 * kDay, 0},                 // after every row: all go
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    const int64_t before = std::stoll(value("SELECT count(*) FROM data"));
    const Result<int64_t> deleted = deleteRowsBefore(*db_, textAt(kDayStart + c.before), 1000);
    ASSERT_TRUE(deleted.ok()) << deleted.error().text();
    EXPECT_EQ(deleted.value(), before - c.left);
    EXPECT_EQ(value("SELECT count(*) FROM data"), std::to_string(c.left));
    if (c.left > 0) {
      EXPECT_EQ(value("SELECT min(time_index) >= '" + textAt(kDayStart + c.before) + "' FROM data"),
                "1");
    }
    EXPECT_EQ(value("SELECT total(samples) || ' ' || total(mspt_samples) FROM rollup_hour"),
              rollups);
    // The tick times go with their rows.
    EXPECT_EQ(value("SELECT count(*) FROM tick_times"), std::to_string(c.left));
    EXPECT_EQ(value("SELECT count(*) FROM tick_times LEFT JOIN data USING (time_index) WHERE "
                    "online IS NULL"),
              "0");
    EXPECT_EQ(value("SELECT count(*) || ' ' || total(ended - first_seen) FROM player_sessions"),
              sessions);
  }
  // A start after the deletion trusts what it kept: nothing to rebuild or fold.
  std::vector<std::string> lines;
  const auto progress = [&lines](const std::string& line) { lines.push_back(line); };
  ASSERT_TRUE(foldPendingRows(*db_, progress).ok());
  ASSERT_TRUE(foldPendingSessions(*db_, progress, test::kEndOfTime).ok());
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace corvane::store
