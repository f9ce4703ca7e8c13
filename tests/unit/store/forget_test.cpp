#include "store/forget.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/incidents.h"
#include "store_fixture.h"

namespace corvane::store {
namespace {

using test::kDayStart;
using test::textAt;

class ForgetTest : public test::StoreTest {
 protected:
  void SetUp() override {
    test::StoreTest::SetUp();
    // Two days, a sample a minute: "zed" and "alice" on the first, "alice" alone on the second.
    std::vector<Sample> samples;
    for (int64_t t = kDayStart; t < kDayStart + 2 * int64_t{86400}; t += 60) {
      const bool first = t < kDayStart + 86400;
      samples.push_back({textAt(t), true, 20.0, first ? 2 : 1, 20, first ? "zed,alice" : "alice"});
    }
    store(samples);
    // An outage on the first day, begun while both were on.
    Incident outage{.kind = "offline", .start = kDayStart + 600, .end = kDayStart + 900,
                    .seconds = 300, .worstTps = std::nullopt, .players = 2, .playerList = "zed,alice",
                    .alert = "sent"};
    ASSERT_TRUE(saveIncident(*db_, outage).ok());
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

  // Whether any byte of the history's files (the database and its write-ahead log) spells `text`.
  bool filesHold(const std::string& text) {
    for (const char* name : {"history.db", "history.db-wal"}) {
      std::ifstream file(dir_ / name, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(file), {}};
      if (bytes.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(ForgetTest, ANameLeavesEveryRowSessionAndPageAndTheCountsStay) {
  ASSERT_TRUE(filesHold("zed"));
  const Result<Forgotten> forgotten = forgetPlayer(*db_, "zed");
  ASSERT_TRUE(forgotten.ok()) << forgotten.error().text();
  EXPECT_EQ(forgotten.value().rows, 1440);
  EXPECT_EQ(forgotten.value().sessions, 1);
  EXPECT_EQ(forgotten.value().incidents, 1);
  EXPECT_FALSE(filesHold("zed"));
  EXPECT_EQ(value("SELECT count(*) FROM data WHERE player_list = 'alice'"), "2880");
  EXPECT_EQ(value("SELECT player_list || '|' || players FROM incidents"), "alice|2");
  EXPECT_EQ(value("SELECT total(online_player) FROM data"), "4320.0");
  // A name within another is not the name, and a name not stored changes nothing.
  EXPECT_EQ(forgetPlayer(*db_, "ali").value().rows, 0);
  EXPECT_EQ(forgetPlayer(*db_, "zed").value().rows, 0);
}

TEST_F(ForgetTest, OldNamesGoAndTheNewerStay) {
  const Result<Forgotten> forgotten = forgetNamesBefore(*db_, textAt(kDayStart + 86400));
  ASSERT_TRUE(forgotten.ok()) << forgotten.error().text();
  EXPECT_EQ(forgotten.value().rows, 1440);
  EXPECT_EQ(forgotten.value().sessions, 1);  // zed's; alice's goes on into the second day
  EXPECT_EQ(forgotten.value().incidents, 1);
  EXPECT_FALSE(filesHold("zed"));
  EXPECT_EQ(value("SELECT player_list || '|' || players FROM incidents"), "|2");
  EXPECT_EQ(value("SELECT count(*) FROM data WHERE player_list = ''"), "1440");
  EXPECT_EQ(value("SELECT group_concat(name) FROM player_sessions"), "alice");
  EXPECT_EQ(value("SELECT total(online_player) FROM data"), "4320.0");
}

}  // namespace
}  // namespace corvane::store
