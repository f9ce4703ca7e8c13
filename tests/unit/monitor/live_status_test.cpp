#include "monitor/live_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "common/log.h"

namespace corvane::monitor {
namespace {

using ::testing::EndsWith;
using Names = std::vector<std::string>;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

class CallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::setSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override { log::setSink({}); }

  // Applies one event and gives the log line it wrote, or "" for none.
  std::string apply(const rcon::StatusEvent& event) {
    lines_.clear();
    liveStatus_.callback(event);
    EXPECT_LE(lines_.size(), 1u);
    return lines_.empty() ? "" : lines_[0];
  }

  SharedLiveStatus liveStatus_;
  std::vector<std::string> lines_;
};

const rcon::ListRead kList{{2, 20, {"a", "b"}}};
const rcon::TpsRead kTps{{"19.98", "20.0", "20"}};

TEST_F(CallbackTest, EventsChangeTheStatusAndLogOneLine) {
  EXPECT_THAT(apply(kList), EndsWith(" [DEBUG] Player online: 2/20\n"));
  LiveStatus s = liveStatus_.copy();
  EXPECT_FALSE(s.isOnline);
  EXPECT_EQ(s.onlinePlayer, 2);
  EXPECT_EQ(s.maxPlayer, 20);
  EXPECT_EQ(s.playerList, (Names{"a", "b"}));

  // A later list replaces the names.
  EXPECT_THAT(apply(rcon::ListRead{{1, kMax, {""}}}),
              EndsWith(" [DEBUG] Player online: 1/9223372036854775807\n"));
  s = liveStatus_.copy();
  EXPECT_EQ(s.onlinePlayer, 1);
  EXPECT_EQ(s.maxPlayer, kMax);
  EXPECT_EQ(s.playerList, Names{""});

  EXPECT_THAT(apply(kTps), EndsWith(" [DEBUG] TPS: 19.98\n"));
  EXPECT_THAT(apply(rcon::TpsRead{{"20.0", "1", "1"}}), EndsWith(" [DEBUG] TPS: 20\n"));
  EXPECT_EQ(liveStatus_.copy().tps, 20);

  EXPECT_THAT(apply(rcon::Connected{}), EndsWith(" [INFO] RCON connection success\n"));
  s = liveStatus_.copy();
  EXPECT_TRUE(s.isOnline);
  EXPECT_EQ(s.tps, 20);
  EXPECT_EQ(s.playerList, Names{""});

  EXPECT_THAT(apply(rcon::ExecutionError{}), EndsWith(" [ERROR] RCON execution error\n"));
  s = liveStatus_.copy();
  EXPECT_FALSE(s.isOnline);
  EXPECT_EQ(s.tps, 0);
  EXPECT_EQ(s.onlinePlayer, 0);
  EXPECT_EQ(s.maxPlayer, 0);
  EXPECT_TRUE(s.playerList.empty());

  apply(rcon::Connected{});
  apply(kList);
  EXPECT_THAT(apply(rcon::ExecutionError{"read from 127.0.0.1:25575: connection closed"}),
              EndsWith(" [ERROR] RCON execution error\n"));
  EXPECT_TRUE(liveStatus_.copy().playerList.empty());

  apply(rcon::Connected{});
  EXPECT_THAT(apply(rcon::ConnectionError{"x"}), EndsWith(" [ERROR] RCON connection error\n"));
  EXPECT_FALSE(liveStatus_.copy().isOnline);
}

// What the status knows of the TPS: no reading since the connection came up, a reading (0
// included), or unknown for a server that offers none; an offline event forgets it again.
TEST(HiddenPlayersTest, HiddenNamesAreLeftOutAndStillCounted) {
  SharedLiveStatus liveStatus({"Zed", "eve"});
  const struct {
    Names read;
    Names kept;
  } cases[] = {
      {{"alice", "zed", "bob"}, {"alice", "bob"}},
      {{"ZED", "EVE"}, {""}},  // nobody left to show: as a list of nobody
      {{""}, {""}},
      {{"zedd", "eve2"}, {"zedd", "eve2"}},
  };
  for (const auto& c : cases) {
    liveStatus.callback(rcon::ListRead{{3, 20, c.read}});
    const LiveStatus s = liveStatus.copy();
    EXPECT_EQ(s.playerList, c.kept) << c.read[0];
    EXPECT_EQ(s.onlinePlayer, 3);
  }
}

TEST_F(CallbackTest, TheTpsIsReadUnknownOrNotYetRead) {
  struct Step {
    rcon::StatusEvent event;
    const char* line;  // the end of the log line
    TpsState state;
    double tps;
    std::optional<double> mspt;
  };
  const Step steps[] = {
      {rcon::Connected{}, " [INFO] RCON connection success\n", TpsState::NoReading, 0, {}},
      {rcon::TpsRead{{"0.0", "0.0", "0.0"}}, " [DEBUG] TPS: 0\n", TpsState::Reading, 0, {}},
      {rcon::TickTimesRead{{.tps = 19.5, .mspt = 51.3}}, " [DEBUG] TPS: 19.5, MSPT: 51.3\n",
       TpsState::Reading, 19.5, 51.3},
      {rcon::TpsRead{{"20", "20", "20"}}, " [DEBUG] TPS: 20\n", TpsState::Reading, 20, {}},
      // Paper's "mspt" after "tps": the 10-s window, kept by the next "tps" until its own
      // "mspt" answer, which may leave it out
      {rcon::MsptRead{rcon::MsptWindows{{{9, 8, 30}, {12.5, 8, 51}, {14, 7, 60}}}},
       " [DEBUG] MSPT: 12.5\n", TpsState::Reading, 20, 12.5},
      {rcon::TpsRead{{"19.5", "20", "20"}}, " [DEBUG] TPS: 19.5\n", TpsState::Reading, 19.5, 12.5},
      {rcon::MsptRead{}, "", TpsState::Reading, 19.5, {}},
      {rcon::TpsUnknown{}, " [DEBUG] TPS: unknown\n", TpsState::Unknown, 0, {}},
      {rcon::TickTimesRead{{.tps = 20, .mspt = 0.65}}, " [DEBUG] TPS: 20, MSPT: 0.65\n",
       TpsState::Reading, 20, 0.65},
      {rcon::ExecutionError{}, " [ERROR] RCON execution error\n", TpsState::NoReading, 0, {}},
      {rcon::TpsUnknown{}, " [DEBUG] TPS: unknown\n", TpsState::Unknown, 0, {}},
      {rcon::ConnectionError{"x"}, " [ERROR] RCON connection error\n", TpsState::NoReading, 0, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    EXPECT_THAT(apply(step.event), EndsWith(step.line));
    const LiveStatus s = liveStatus_.copy();
    EXPECT_EQ(s.tpsState, step.state);
    EXPECT_EQ(s.tps, step.tps);
    EXPECT_EQ(s.mspt, step.mspt);
  }
}

// The time of the last answered poll: set by every answer, untouched by a connection that has
// not answered yet, and kept over an outage (when the server was last seen alive).
TEST_F(CallbackTest, TheLastAnswerIsKeptOverAnOutage) {
  const struct {
    rcon::StatusEvent event;
    bool answers;
  } steps[] = {
      {rcon::Connected{}, false},
      {kList, true},
      {rcon::ExecutionError{}, false},
      {rcon::Connected{}, false},
      {kTps, true},
      {rcon::TpsUnknown{}, true},
      {rcon::TickTimesRead{{20, 0.65}}, true},
      {rcon::ConnectionError{"x"}, false},
  };
  EXPECT_EQ(liveStatus_.copy().lastAnswer, std::nullopt);
  std::optional<clock::TimePoint> last;
  for (const auto& step : steps) {
    SCOPED_TRACE(rcon::eventText(step.event).value());
    const auto before = std::chrono::system_clock::now();
    apply(step.event);
    const std::optional<clock::TimePoint> seen = liveStatus_.copy().lastAnswer;
    if (step.answers) {
      ASSERT_TRUE(seen.has_value());
      EXPECT_GE(*seen, before);
      EXPECT_LE(*seen, std::chrono::system_clock::now());
      last = seen;
    } else {
      EXPECT_EQ(seen, last);
    }
  }
}

// The last answer is a poll answered on a live connection: kept over connection losses, and not
// moved by the rest of a poll that lost the connection.
TEST_F(CallbackTest, TheLastAnswerIsKeptAcrossReconnects) {
  EXPECT_EQ(liveStatus_.copy().lastAnswer, std::nullopt);
  apply(kList);  // before any connection
  EXPECT_EQ(liveStatus_.copy().lastAnswer, std::nullopt);
  apply(rcon::Connected{});
  apply(kList);
  const std::optional<clock::TimePoint> answered = liveStatus_.copy().lastAnswer;
  ASSERT_TRUE(answered.has_value());
  apply(rcon::ExecutionError{});
  apply(kTps);  // the poll's TPS, after its list was unreadable
  EXPECT_EQ(liveStatus_.copy().lastAnswer, answered);
  apply(rcon::ConnectionError{"x"});
  apply(rcon::Connected{});
  EXPECT_EQ(liveStatus_.copy().lastAnswer, answered);
  EXPECT_FALSE(liveStatus_.copy().answered);
  apply(rcon::TpsUnknown{});
  EXPECT_GE(liveStatus_.copy().lastAnswer, answered);
}

TEST_F(CallbackTest, ReadersNeverSeeHalfAnEvent) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      const int n = i % 7;
      rcon::PlayerData players{n, n, {}};
      for (int k = 0; k < n; ++k) players.playerList.push_back("p" + std::to_string(k));
      liveStatus_.callback(rcon::ListRead{std::move(players)});
    }
    done = true;
  });
  while (!done) {
    const LiveStatus s = liveStatus_.copy();
    ASSERT_EQ(s.onlinePlayer, s.maxPlayer);
    ASSERT_EQ(static_cast<size_t>(s.onlinePlayer), s.playerList.size());
  }
  writer.join();
}

}  // namespace
}  // namespace corvane::monitor
