#include "monitor/live_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <limits>
#include <thread>

#include "common/log.h"

namespace corvane::monitor {
namespace {

using ::testing::EndsWith;
using Names = std::vector<std::string>;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(ToInt, Table) {
  struct Case {
    boost::json::value value;
    int64_t expected;
  };
  const Case cases[] = {
      {"42", 42},
      {"+7", 7},
      {"-7", -7},
      {"0009", 9},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"-9223372036854775808", kMin},
      {"-99999999999999999999", kMin},
      {"", 0},
      {"+", 0},
      {" 1", 0},
      {"1.5", 0},
      {"1,000", 0},
      {"+-1", 0},
      {"12a", 0},
      {1.9, 1},
      {-0.5, 0},
      {-1.5, -1},
      {1e300, kMin},
      {-1e300, kMin},
      {9223372036854775808.0, kMin},
      {std::nan(""), kMin},
      {int64_t{-5}, -5},
      {kMax, kMax},
      {uint64_t{18446744073709551615u}, kMin},
      {nullptr, 0},
      {true, 0},
      {boost::json::array{1}, 0},
      {boost::json::object{{"a", 1}}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toInt(&c.value), c.expected) << boost::json::serialize(c.value);
  }
  EXPECT_EQ(toInt(nullptr), 0);
}

class CallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::setSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override { log::setSink({}); }

  // Applies one event and gives the log line it wrote, or "" for none.
  std::string apply(std::string_view event) {
    lines.clear();
    liveStatus.callback(event);
    EXPECT_LE(lines.size(), 1u);
    return lines.empty() ? "" : lines[0];
  }

  SharedLiveStatus liveStatus;
  std::vector<std::string> lines;
};

const char kList[] = R"({"type": 0, "data": {
  "online_player": 2,
  "max_player": 20,
  "player_list": [
    "a",
    "b"
  ]
}})";
const char kTps[] = "{\n\t\"type\": 1,\n\t\"data\": {\"l1m\": 19.98, \"l5m\": 20.0, \"l15m\": 20}}";

TEST_F(CallbackTest, EventsChangeTheStatusAndLogOneLine) {
  EXPECT_THAT(apply(kList), EndsWith(" [DEBUG] Player online: 2/20\n"));
  LiveStatus s = liveStatus.copy();
  EXPECT_FALSE(s.isOnline);
  EXPECT_EQ(s.onlinePlayer, 2);
  EXPECT_EQ(s.maxPlayer, 20);
  EXPECT_EQ(s.playerList, (Names{"a", "b"}));

  // A later list replaces the names; counts print as decoded and are truncated when stored.
  EXPECT_THAT(apply(R"({"type": 0, "data": {"online_player": 1.5, "max_player": 1e21,
                        "player_list": [""]}})"),
              EndsWith(" [DEBUG] Player online: 1.5/1000000000000000000000\n"));
  s = liveStatus.copy();
  EXPECT_EQ(s.onlinePlayer, 1);
  EXPECT_EQ(s.maxPlayer, kMin);
  EXPECT_EQ(s.playerList, Names{""});

  EXPECT_THAT(apply(kTps), EndsWith(" [DEBUG] TPS: 19.98\n"));
  EXPECT_THAT(apply(R"({"type": 1.9, "data": {"l1m": 20.0, "l5m": 1, "l15m": 1}})"),
              EndsWith(" [DEBUG] TPS: 20\n"));
  EXPECT_EQ(liveStatus.copy().tps, 20);

  EXPECT_THAT(apply(R"({"type": "3"})"), EndsWith(" [INFO] RCON connection success\n"));
  s = liveStatus.copy();
  EXPECT_TRUE(s.isOnline);
  EXPECT_EQ(s.tps, 20);
  EXPECT_EQ(s.playerList, Names{""});

  EXPECT_THAT(apply(R"({"type": 4})"), EndsWith(" [ERROR] RCON execution error\n"));
  s = liveStatus.copy();
  EXPECT_FALSE(s.isOnline);
  EXPECT_EQ(s.tps, 0);
  EXPECT_EQ(s.onlinePlayer, 0);
  EXPECT_EQ(s.maxPlayer, 0);
  EXPECT_TRUE(s.playerList.empty());

  apply(R"({"type": 3})");
  EXPECT_THAT(apply(R"({"type": 2, "data": "Error connecting to RCON server: x"})"),
              EndsWith(" [ERROR] RCON connection error\n"));
  EXPECT_FALSE(liveStatus.copy().isOnline);
}

TEST_F(CallbackTest, UnknownTypesAndIncompleteEventsChangeNothing) {
  apply(kList);
  apply(kTps);
  apply(R"({"type": 3})");
  const LiveStatus before = liveStatus.copy();
  for (const char* event : {R"({"type": 7})", R"({"type": -1})", R"({"type": 1e300})"}) {
    EXPECT_EQ(apply(event), "") << event;
  }
  for (
      const char* event : {
          R"({"type": 0})",
          "null",
          R"({"type": 0, "data": "text"})",
          R"({"type": 0, "data": {"online_player": "2", "max_player": 20, "player_list": []}})",
          R"({"type": 0, "data": {"online_player": 2, "max_player": 20, "player_list": ["a", 1]}})",
          R"({"type": 0, "data": {"online_player": 2, "max_player": 20}})",
          R"({"type": 1, "data": {"l1m": 3, "l5m": 20}})",
          R"({"type": 1, "data": {"l1m": "3", "l5m": 20, "l15m": 20}})",
          R"({"type": 5})",
          R"({"type": 5, "data": {"tps": 20}})",
          R"({"type": 5, "data": {"tps": 20, "mspt": null}})",
      }) {
    EXPECT_THAT(apply(event), EndsWith(" without the data it needs\n")) << event;
  }
  const LiveStatus after = liveStatus.copy();
  EXPECT_EQ(after.isOnline, before.isOnline);
  EXPECT_EQ(after.tps, before.tps);
  EXPECT_EQ(after.onlinePlayer, before.onlinePlayer);
  EXPECT_EQ(after.maxPlayer, before.maxPlayer);
  EXPECT_EQ(after.playerList, before.playerList);
  EXPECT_EQ(after.tpsState, before.tpsState);
  EXPECT_EQ(after.mspt, before.mspt);
}

// What the status knows of the TPS: no reading since the connection came up, a reading (0
// included), or unknown for a server that offers none; an offline event forgets it again.
TEST_F(CallbackTest, TheTpsIsReadUnknownOrNotYetRead) {
  struct Step {
    const char* event;
    const char* line;  // the end of the log line
    TpsState state;
    double tps;
    std::optional<double> mspt;
  };
  const Step steps[] = {
      {R"({"type": 3})", " [INFO] RCON connection success\n", TpsState::NoReading, 0, {}},
      {R"({"type": 1, "data": {"l1m": 0.0, "l5m": 0.0, "l15m": 0.0}})",
       " [DEBUG] TPS: 0\n",
       TpsState::Reading,
       0,
       {}},
      {R"({"type": 5, "data": {"tps":19.5,"mspt":51.3}})", " [DEBUG] TPS: 19.5, MSPT: 51.3\n",
       TpsState::Reading, 19.5, 51.3},
      {R"({"type": 1, "data": {"l1m": 20, "l5m": 20, "l15m": 20}})",
       " [DEBUG] TPS: 20\n",
       TpsState::Reading,
       20,
       {}},
      {R"({"type": 6})", " [DEBUG] TPS: unknown\n", TpsState::Unknown, 0, {}},
      {R"({"type": 5, "data": {"tps":20,"mspt":0.65}})", " [DEBUG] TPS: 20, MSPT: 0.65\n",
       TpsState::Reading, 20, 0.65},
      {R"({"type": 4})", " [ERROR] RCON execution error\n", TpsState::NoReading, 0, {}},
      {R"({"type": 6})", " [DEBUG] TPS: unknown\n", TpsState::Unknown, 0, {}},
      {R"({"type": 2, "data": "x"})",
       " [ERROR] RCON connection error\n",
       TpsState::NoReading,
       0,
       {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.event);
    EXPECT_THAT(apply(step.event), EndsWith(step.line));
    const LiveStatus s = liveStatus.copy();
    EXPECT_EQ(s.tpsState, step.state);
    EXPECT_EQ(s.tps, step.tps);
    EXPECT_EQ(s.mspt, step.mspt);
  }
}

// The time of the last answered poll: set by every answer, untouched by a connection that has
// not answered yet, and kept over an outage (when the server was last seen alive).
TEST_F(CallbackTest, TheLastAnswerIsKeptOverAnOutage) {
  const struct {
    const char* event;
    bool answers;
  } steps[] = {
      {R"({"type": 3})", false},
      {kList, true},
      {R"({"type": 4})", false},
      {R"({"type": 3})", false},
      {kTps, true},
      {R"({"type": 6})", true},
      {R"({"type": 5, "data": {"tps":20,"mspt":0.65}})", true},
      {R"({"type": 2, "data": "x"})", false},
  };
  EXPECT_EQ(liveStatus.copy().lastAnswer, std::nullopt);
  std::optional<clock::TimePoint> last;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.event);
    const auto before = std::chrono::system_clock::now();
    apply(step.event);
    const std::optional<clock::TimePoint> seen = liveStatus.copy().lastAnswer;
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
  EXPECT_EQ(liveStatus.copy().lastAnswer, std::nullopt);
  apply(kList);  // before any connection
  EXPECT_EQ(liveStatus.copy().lastAnswer, std::nullopt);
  apply(R"({"type": 3})");
  apply(kList);
  const std::optional<clock::TimePoint> answered = liveStatus.copy().lastAnswer;
  ASSERT_TRUE(answered.has_value());
  apply(R"({"type": 4})");
  apply(kTps);  // the poll's TPS, after its list was unreadable
  EXPECT_EQ(liveStatus.copy().lastAnswer, answered);
  apply(R"({"type": 2, "data": "x"})");
  apply(R"({"type": 3})");
  EXPECT_EQ(liveStatus.copy().lastAnswer, answered);
  EXPECT_FALSE(liveStatus.copy().answered);
  apply(R"({"type": 6})");
  EXPECT_GE(liveStatus.copy().lastAnswer, answered);
}

TEST(CallbackDeathTest, TextThatIsNoObjectStopsTheProcess) {
  for (const char* text : {"not json", "[1, 2]", "\"text\"", "{\"type\": 0"}) {
    SharedLiveStatus liveStatus;
    EXPECT_EXIT(liveStatus.callback(text), ::testing::ExitedWithCode(1), "^[0-9/]+ [0-9:]+ [^[]")
        << text;
  }
}

TEST_F(CallbackTest, ReadersNeverSeeHalfAnEvent) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      const int n = i % 7;
      std::string names;
      for (int k = 0; k < n; ++k)
        names += std::string(k ? "," : "") + "\"p" + std::to_string(k) + "\"";
      liveStatus.callback(R"({"type": 0, "data": {"online_player": )" + std::to_string(n) +
                          R"(, "max_player": )" + std::to_string(n) + R"(, "player_list": [)" +
                          names + "]}}");
    }
    done = true;
  });
  while (!done) {
    const LiveStatus s = liveStatus.copy();
    ASSERT_EQ(s.onlinePlayer, s.maxPlayer);
    ASSERT_EQ(static_cast<size_t>(s.onlinePlayer), s.playerList.size());
  }
  writer.join();
}

}  // namespace
}  // namespace corvane::monitor
