/*
 * Checks how playtime sessions are derived from timed player lists, stored and read back. The
 * tracker is first driven directly with small step tables; the other tests go through the
 * database. SessionsTest builds a fixed two-day history in SetUp, works the sessions out again
 * from those samples in expected(), and expectReadsMatch() compares the reports with them over
 * several ranges. Samples must be stored or folded before expectReadsMatch() runs, since it only
 * reads the database. Peaks, a very long list and rows ahead of the clock have tests of their own.
 */
#include "store/sessions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "store/rollups.h"
#include "store_fixture.h"

namespace corvane::store {
namespace {

using test::kDay;
using test::kDayStart;
using test::textAt;
using test::timeAt;

// The players' playtimes within [from, to) from their sessions, the longest first.
std::vector<PlayerPlaytime> expectedTop(
    const std::map<std::string, std::vector<PlayerSession>>& sessions, int64_t from, int64_t to) {
  std::vector<PlayerPlaytime> top;
  for (const auto& [name, list] : sessions) {
    PlayerPlaytime p{name, 0, 0};
    for (const PlayerSession& s : list) {
      // A session ending exactly at from still counts, while one starting at to does not. With
      // [100, 200), a session from 90 to 100 adds one session and no playtime.
      if (s.end < from || s.start >= to) continue;
      p.playtime += std::max<int64_t>(0, std::min(s.end, to) - std::max(s.start, from));
      ++p.sessions;
    }
    if (p.sessions > 0) top.push_back(p);
  }
  std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) {
    return a.playtime != b.playtime ? a.playtime > b.playtime : a.name < b.name;
  });
  return top;
}

// Each step feeds one sample and compares at once what it ended. Session values are name, start,
// last sample with the name, and end.
TEST(SessionTrackerTest, ArrivalsDeparturesAndGapsEndSessionsAsTheRuleSays) {
  struct Step {
    int64_t time;
    const char* names;
    std::vector<PlayerSession> ended;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<PlayerSession> open;
  };
  // In the gap case 60 to 121 is 61 seconds, so the first session closes at 60 and 121 opens
  // another. A departure instead ends at the sample that lacks the name: b, last listed at 0, ends
  // at 10.
  const std::vector<Case> cases = {
      {"a departure ends at the first sample without the name",
       {{0, "a,b", {}}, {10, "a", {{"b", 0, 0, 10}}}, {20, "", {{"a", 0, 10, 20}}}},
       {}},
      {"a gap over a minute ends every session at its last sample",
       {{0, "a", {}}, {60, "a", {}}, {121, "a", {{"a", 0, 60, 60}}}},
       {{"a", 121, 121, 121}}},
      {"a minute exactly is no gap", {{0, "a", {}}, {60, "a", {}}}, {{"a", 0, 60, 60}}},
      {"a name twice in one list is one session; empty names are nobody",
       {{0, "a,,a", {}}, {10, ",a,", {}}},
       {{"a", 0, 10, 10}}},
      {"a sample not after the one before starts afresh",
       {{100, "a", {}}, {50, "a", {{"a", 100, 100, 100}}}},
       {{"a", 50, 50, 50}}},
      {"odd names are names",
       {{0, "名字,a b,Ünï", {}}},
       {{"a b", 0, 0, 0}, {"Ünï", 0, 0, 0}, {"名字", 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionTracker tracker(std::nullopt, {});
    for (const Step& step : c.steps) {
      std::vector<PlayerSession> ended;
      tracker.add(step.time, step.names, ended);
      EXPECT_EQ(ended, step.ended) << "at " << step.time;
    }
    EXPECT_EQ(tracker.open(), c.open);
  }
}

// Two days of samples with a pool of players (odd names among them), an outage, a gap with no
// samples and a duplicated name; checked against sessions worked out from the samples directly.
// Day by day over [from, to): each day's share of every session, a session of no length in the
// range counted on the day it lies in.
std::vector<PlayerDay> expectedDays(const std::vector<PlayerSession>& sessions, int64_t from,
                                    int64_t to) {
  std::vector<PlayerDay> days;
  for (int64_t day = from - from % kDay; day < to; day += kDay) {
    PlayerDay entry{day, 0, 0};
    for (const PlayerSession& s : sessions) {
      if (s.end < from || s.start >= to) continue;
      // The share is cut to the session, the range and the day at once. A session from 23:50 to
      // 00:20 gives 600 seconds to the first day and 1200 to the second, and counts once on each.
      const int64_t start = std::max({s.start, from, day});
      const int64_t end = std::min({s.end, to, day + kDay});
      const int64_t clippedStart = std::max(s.start, from);
      // Judged on the range, without the day. A longer session ending at a midnight inside the
      // range has length, so the following day does not count it again; one clipped to a single
      // moment counts on that moment's day with no playtime.
      const bool noLength = std::min(s.end, to) <= clippedStart;
      if (end > start || (noLength && clippedStart >= day && clippedStart < day + kDay)) {
        entry.playtime += std::max<int64_t>(0, end - start);
        ++entry.sessions;
      }
    }
    if (entry.sessions > 0) days.push_back(entry);
  }
  return days;
}

class SessionsTest : public test::StoreTest {
 protected:
  // The history comes from arithmetic alone, so a failure repeats exactly. The index i follows the
  // time, so the skipped stretch does not shift the players' pattern.
  void SetUp() override {
    test::StoreTest::SetUp();
    const std::vector<std::string> pool = {"alice", "bob", "名字", "a b", "Ünïcødé", "zed"};
    for (int64_t t = kDayStart; t < kDayStart + 2 * kDay; t += 10) {
      const int64_t i = (t - kDayStart) / 10;
      if (t >= kDayStart + 40000 && t < kDayStart + 41200) continue;  // 20 minutes unmonitored
      // Offline samples keep the ten-second spacing with an empty list, so sessions end at the
      // first of them as departures, not at their last sample as before a gap.
      const bool online = !(t >= kDayStart + 90000 && t < kDayStart + 92000);
      std::string names;
      for (size_t k = 0; online && k < pool.size(); ++k) {
        // Player k is away for one block in three, with blocks of 30 + 17k samples, so arrivals
        // and departures drift against each other. For k = 0 a block is 300 seconds: away from 0,
        // listed from 300, away again from 900.
        if ((i / (30 + static_cast<int64_t>(k) * 17) + static_cast<int64_t>(k)) % 3 == 0) continue;
        names += (names.empty() ? "" : ",") + pool[k];
      }
      if (i % 1000 == 7 && !names.empty()) names += "," + names.substr(0, names.find(','));
      // The player count stays 0 whatever the list says, which leaves the peak test free to set
      // its own maximum.
      samples_.push_back({textAt(t), online, 20.0, 0, online ? 20 : 0, names});
    }
  }
  void store(size_t from, size_t to) {
    StoreTest::store(std::span<const Sample>(samples_.data() + from, samples_.data() + to));
  }

  // Each name's sessions from its runs of consecutive samples: a run ends where a sample lacks
  // the name or the next sample is more than a minute away.
  [[nodiscard]] std::map<std::string, std::vector<PlayerSession>> expected() const {
    std::map<std::string, std::vector<PlayerSession>> sessions;
    std::vector<int64_t> times;
    for (const Sample& s : samples_)
      times.push_back(clock::parseStoredTimeText(s.time)->wall.time_since_epoch().count());
    // Commas around both the list and the name make this a whole-name match, and a repeated name
    // still counts once.
    const auto has = [&](size_t i, const std::string& name) {
      const std::string list = "," + samples_[i].playerList + ",";
      return list.find("," + name + ",") != std::string::npos;
    };
    // These names have to match the pool in SetUp, or a player would be missing from the expected
    // side.
    for (const std::string name : {"alice", "bob", "名字", "a b", "Ünïcødé", "zed"}) {
      for (size_t i = 0; i < samples_.size(); ++i) {
        if (!has(i, name) || (i > 0 && has(i - 1, name) && times[i] - times[i - 1] <= 60)) continue;
        size_t j = i;
        while (j + 1 < samples_.size() && has(j + 1, name) && times[j + 1] - times[j] <= 60) ++j;
        // The loop above stops before a sample within the minute only if that sample lacks the
        // name, so its time is the end. At a gap or the last sample, the run ends at its own last
        // time. The first run of alice covers 300 to 890 after kDayStart and ends at 900.
        const bool departed = j + 1 < samples_.size() && times[j + 1] - times[j] <= 60;
        sessions[name].push_back({name, times[i], times[j], departed ? times[j + 1] : times[j]});
      }
    }
    return sessions;
  }

  void expectReadsMatch() {
    const auto sessions = expected();
    const int64_t ranges[][2] = {
        {kDayStart, kDayStart + 2 * kDay},
        {kDayStart + 39000, kDayStart + 42000},
        {kDayStart + 3600 + 5, kDayStart + 86400 + 7},
        {kDayStart - 86400, kDayStart},
        {kDayStart + 89000, kDayStart + 93000},
    };
    for (const auto& [from, to] : ranges) {
      SCOPED_TRACE(textAt(from) + " to " + textAt(to));
      const PlayersRange range = playersRange(timeAt(from), timeAt(to)).value();
      const std::vector<PlayerPlaytime> top = expectedTop(sessions, from, to);
      const Result<PlayersReport> report = getPlayers(*db_, range);
      ASSERT_TRUE(report.ok()) << report.error().text();
      ASSERT_EQ(report.value().top.size(), top.size());
      for (size_t i = 0; i < top.size(); ++i) {
        EXPECT_EQ(report.value().top[i].name, top[i].name);
        EXPECT_EQ(report.value().top[i].playtime, top[i].playtime) << top[i].name;
        EXPECT_EQ(report.value().top[i].sessions, top[i].sessions) << top[i].name;
      }
      size_t newcomers = 0;
      for (const auto& [name, list] : sessions)
        newcomers += list.front().start >= from && list.front().start < to;
      EXPECT_EQ(report.value().newPlayers.size(), newcomers);

      for (const auto& [name, list] : sessions) {
        // A known player is found even in the range before the first sample, so the first and last
        // seen times come from the full history and are not clipped.
        const Result<std::optional<PlayerReport>> one = getPlayer(*db_, name, range);
        ASSERT_TRUE(one.ok() && one.value()) << name;
        EXPECT_EQ(one.value()->firstSeen, list.front().start);
        EXPECT_EQ(one.value()->lastSeen, list.back().last);
        int64_t within = 0;
        for (const PlayerSession& s : list) within += s.end >= from && s.start < to;
        EXPECT_EQ(one.value()->sessionCount, within) << name;
        EXPECT_EQ(static_cast<int64_t>(one.value()->sessions.size()), within) << name;
        EXPECT_EQ(getPlayerDays(*db_, name, range).value(), expectedDays(list, from, to)) << name;
      }
      const Result<std::optional<PlayerReport>> nobody = getPlayer(*db_, "nobody", range);
      ASSERT_TRUE(nobody.ok());
      EXPECT_FALSE(nobody.value());
    }
  }

  std::vector<Sample> samples_;
};

TEST_F(SessionsTest, StoredRowsMoveTheSessionsOnAsTheSamplesSay) {
  store(0, samples_.size());
  expectReadsMatch();
}

TEST_F(SessionsTest, TheStartFollowsRowsStoredWithoutSessionsAndRebuildsALostTable) {
  // The cut falls inside a session: sample 5720 is 58400 seconds in, while alice is listed from
  // 57900 until 58500. The fold has to carry on with that session, not start another.
  store(0, samples_.size() / 3);
  // The rest stored as an earlier version did, without folding.
  exec("BEGIN");
  for (size_t i = samples_.size() / 3; i < samples_.size(); ++i) {
    const Sample& s = samples_[i];
    exec("INSERT INTO data VALUES ('" + s.time + "', " + (s.online ? "1" : "0") + ", 20, 0, " +
         std::to_string(s.maxPlayer) + ", '" + s.playerList + "')");
  }
  exec("COMMIT");
  std::vector<std::string> lines;
  const auto progress = [&lines](const std::string& line) { lines.push_back(line); };
  ASSERT_TRUE(foldPendingSessions(*db_, progress, test::kEndOfTime).ok());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("[INFO] Following the players through ", 0), 0u);
  expectReadsMatch();

  exec("DROP TABLE player_sessions");
  lines.clear();
  ASSERT_TRUE(foldPendingRows(*db_, progress).ok());  // makes the table again, empty
  // Drops what foldPendingRows logged, so that the first line checked below comes from the session
  // fold.
  lines.clear();
  ASSERT_TRUE(foldPendingSessions(*db_, progress, test::kEndOfTime).ok());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "[INFO] Rebuilding the players' sessions from the samples");
  expectReadsMatch();
}

TEST_F(SessionsTest, APeakIsItsCountAndItsFirstSample) {
  store(0, samples_.size());
  exec("BEGIN");
  // Both rows fall between the ten-second samples and are saved after later ones, so the first
  // must be found by time, not by order of saving.
  for (const auto& [t, players] : {std::pair{kDayStart + 50005, 40}, {kDayStart + 50015, 40}}) {
    ASSERT_TRUE(saveData(*db_, {textAt(t), true, 20.0, players, 50, ""}).ok());
  }
  exec("COMMIT");
  const PlayersRange day = playersRange(timeAt(kDayStart), timeAt(kDayStart + 86400)).value();
  const Result<PlayersReport> report = getPlayers(*db_, day);
  ASSERT_TRUE(report.ok());
  ASSERT_TRUE(report.value().peak);
  EXPECT_EQ(report.value().peak->first, 40);
  EXPECT_EQ(report.value().peak->second, kDayStart + 50005);
  // Ranges cut at seconds, minutes and hours: the peak only where its sample lies inside.
  for (const auto& [from, to, players, when] : {std::array<int64_t, 4>{50005, 50006, 40, 50005},
                                                {50006, 50020, 40, 50015},
                                                {50016, 50100, 0, 0},
                                                {46800, 54000, 40, 50005},
                                                {49000, 50010, 40, 50005}}) {
    const Result<PlayersReport> cut =
        getPlayers(*db_, playersRange(timeAt(kDayStart + from), timeAt(kDayStart + to)).value());
    ASSERT_TRUE(cut.ok());
    ASSERT_TRUE(cut.value().peak) << from;
    // A 0 in the table means that neither row of 40 lies in the range. A peak still exists, from
    // online samples counting 0 players.
    if (players == 0) {
      EXPECT_LT(cut.value().peak->first, 40) << from;
    } else {
      EXPECT_EQ(cut.value().peak->first, players) << from;
      EXPECT_EQ(cut.value().peak->second, kDayStart + when) << from;
    }
  }
  const PlayersRange empty =
      playersRange(timeAt(kDayStart + 40000), timeAt(kDayStart + 41000)).value();
  EXPECT_FALSE(getPlayers(*db_, empty).value().peak);
  EXPECT_FALSE(playersRange(timeAt(kDayStart), timeAt(kDayStart)).ok());
}

TEST_F(SessionsTest, AHundredThousandNamesAreAsManySessions) {
  std::string names;
  for (int i = 0; i < 100'000; ++i) names += (i ? ",p" : "p") + std::to_string(i);
  const int64_t t = kDayStart + 3 * kDay;
  // The empty third list ends the sessions at t + 20, which gives each name 20 seconds although it
  // was last listed at t + 10.
  for (const auto& [at, list] : {std::pair{t, names}, {t + 10, names}, {t + 20, std::string()}}) {
    ASSERT_TRUE(saveData(*db_, {textAt(at), true, 20.0, 0, 20, list}).ok());
  }
  const Result<PlayersReport> report =
      getPlayers(*db_, playersRange(timeAt(t), timeAt(t + 60)).value());
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.value().playersSeen, 100'000);
  ASSERT_EQ(report.value().top.size(), kPlayersListed);
  EXPECT_EQ(report.value().top.front().playtime, 20);
}

// A row two hours ahead of the clock (a clock set back, a restored file) neither freezes the
// sessions of the players online now nor, at start, is folded before its time.
class FutureRowTest : public test::StoreTest {
 protected:
  void save(int64_t at, const char* names) {
    ASSERT_TRUE(saveData(*db_, {textAt(at), true, 20.0, 1, 20, names}).ok());
  }
  // The sessions as "name first last ended", in wall seconds after kDayStart.
  std::vector<std::string> sessions() {
    std::vector<std::string> rows;
    Result<Database::Lease> lease = db_->lend();
    sqlite3_exec(
        lease.value().get(),
        ("SELECT name || ' ' || (first_seen - " + std::to_string(kDayStart) + ") || ' ' || " +
         "(last_seen - " + std::to_string(kDayStart) + ") || ' ' || (ended - " +
         std::to_string(kDayStart) + ") FROM player_sessions ORDER BY name, first_seen")
            .c_str(),
        [](void* out, int, char** row, char**) {
          static_cast<std::vector<std::string>*>(out)->push_back(row[0]);
          return 0;
        },
        &rows, nullptr);
    return rows;
  }
};

TEST_F(FutureRowTest, TheSessionsFollowTheClock) {
  save(kDayStart, "a");
  save(kDayStart + 7200, "b");  // ahead of the clock
  save(kDayStart + 10, "a");    // the clock's own samples go on
  save(kDayStart + 20, "a");
  save(kDayStart + 15, "a");  // back by less than a minute: moves no session
  // The row at 7200 closes the first session at 0. The one at 10 is far behind it, so it starts
  // afresh, and 20 extends that session. The row at 15 is only 5 seconds behind and changes
  // nothing, though a bare SessionTracker would start afresh there.
  EXPECT_EQ(sessions(),
            (std::vector<std::string>{"a 0 0 0", "a 10 20 20", "b 7200 7200 7200"}));

  // At start only the rows up to a minute ahead of the clock are followed.
  exec("DELETE FROM player_sessions; DELETE FROM history_marks WHERE name LIKE 'sessions%'");
  const auto progress = [](const std::string&) {};
  // With the table and its marks emptied, the fold starts at the first row. The limit of 80 admits
  // 0, 10, 15 and 20, which in time order form one session, and holds back 7200.
  ASSERT_TRUE(foldPendingSessions(*db_, progress, textAt(kDayStart + 80)).ok());
  EXPECT_EQ(sessions(), std::vector<std::string>{"a 0 20 20"});
  // Had the row at 7200 been followed, this one would open a new session; instead it comes 10
  // seconds after the last followed row and extends its session.
  save(kDayStart + 30, "a");
  EXPECT_EQ(sessions(), std::vector<std::string>{"a 0 30 30"});
}

}  // namespace
}  // namespace corvane::store
