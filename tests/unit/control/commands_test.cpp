#include "control/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "config/config.h"
#include "control_fixture.h"
#include "monitor/notify/notifier.h"
#include "support/fixed_zone.h"

namespace corvane::control {
namespace {

using namespace std::chrono;

TEST(ParseMuteDuration, WholeNumbersEachWithItsUnit) {
  const struct {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"90s", 90},        {"30m", 1800},   {"2h", 7200},
      {"1d", 86400},      {"1h30m", 5400}, {"1m30s", 90},
      {"366d", 31622400}, {"", {}},        {"2", {}},
      {"2x", {}},         {"h", {}},       {"-2h", {}},
      {"0m", {}},         {"1.5h", {}},    {"2 h", {}},
      {"367d", {}},       {"2h ", {}},     {"99999999999999999999d", {}},
      {"366d1s", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<seconds> parsed = parseMuteDuration(c.text);
    EXPECT_EQ(parsed ? std::optional(parsed->count()) : std::nullopt, c.seconds);
  }
}

// The running side: the mute, the unmute and the status over a real socket, with a live status, a
// sampler and a mute file of the test's own.
class ControlCommandTest : public ControlFixture {
 protected:
  void SetUp() override {
    ControlFixture::SetUp();
    quiet_ = std::make_unique<monitor::Quiet>(
        std::vector{config::parseMaintenanceWindow("03:00-03:15").value()}, dir_ + "/mute");
    sampler_ = std::make_unique<monitor::Sampler>(
        monitor::AlertSettings{}, liveStatus_,
        std::make_shared<const monitor::notify::Notifier>(config::WarnConfig{}), *quiet_);
  }
  void TearDown() override {
    server_.reset();
    ControlFixture::TearDown();
  }

  ControlTargets targets() { return {*quiet_, liveStatus_, *sampler_}; }

  struct Run {
    int status;
    std::string out, err;
    bool operator==(const Run&) const = default;
  };
  Run command(const std::vector<std::string_view>& args) {
    std::ostringstream out, err;
    const int status = runControlCommand(args, out, err, path());
    return {status, out.str(), err.str()};
  }

  const test::FixedZone zone_{"UTC0"};
  monitor::SharedLiveStatus liveStatus_;
  std::unique_ptr<monitor::Quiet> quiet_;
  std::unique_ptr<monitor::Sampler> sampler_;
  std::unique_ptr<ControlServer> server_;
};

TEST_F(ControlCommandTest, TheAnswersOfTheRunningProcess) {
  const auto now = sys_days(2027y / January / 3) + 20h;
  EXPECT_EQ(answerRequest("status", targets(), now),
            "ok\nserver: offline, no poll answered since the start\nalerts: on\n"
            "maintenance windows: \"03:00-03:15\"\nopen alert: none\n");
  EXPECT_EQ(answerRequest("mute 7200", targets(), now),
            "ok\nalerts muted until 2027-01-03 22:00:00 (2 h 0 min)\n");
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "[INFO] Alerts muted until 2027-01-03 22:00:00 by corvane mute\n"});
  liveStatus_.callback(rcon::Connected{});
  liveStatus_.callback(rcon::ListRead{{2, 20, {"a", "b"}}});
  liveStatus_.callback(rcon::TpsRead{{"19.96", "20", "20"}});
  EXPECT_EQ(answerRequest("status", targets(), now + 1min),
            "ok\nserver: online, TPS 19.96, 2/20 players\n"
            "alerts: muted until 2027-01-03 22:00:00 (1 h 59 min left)\n"
            "maintenance windows: \"03:00-03:15\"\nopen alert: none\n");
  EXPECT_EQ(answerRequest("unmute", targets(), now), "ok\nalerts are no longer muted\n");
  EXPECT_EQ(answerRequest("unmute", targets(), now), "ok\nalerts were not muted\n");
  liveStatus_.callback(rcon::ExecutionError{});
  EXPECT_THAT(answerRequest("status", targets(), now + 7h + 5min),
              ::testing::MatchesRegex("ok\nserver: offline, last answered [-0-9: ]+\n"
                                      "alerts: held back, maintenance window \"03:00-03:15\"\n"
                                      ".*"));
  for (const char* bad : {"mute 0", "mute 31622401", "mute x", "mute -5"}) {
    EXPECT_EQ(answerRequest(bad, targets(), now), "error\nno such mute length\n") << bad;
  }
  EXPECT_EQ(answerRequest("reboot", targets(), now), "error\nno such request\n");
  EXPECT_EQ(answerRequest("forget alice", targets(), now), "error\nno history to forget in\n");
}

TEST_F(ControlCommandTest, TheShellSide) {
  const struct {
    const char* name;
    std::vector<std::string_view> args;
    int status;
    const char* out;
    const char* err;
  } usage[] = {
      {"a duration that does not read",
       {"mute", "2x"},
       2,
       "",
       "corvane mute: \"2x\" is not a duration: write whole numbers with the units s, m, h or d, "
       "as in 30m, 2h or 1h30m, up to 366d\n"},
      {"no duration",
       {"mute"},
       2,
       "",
       "corvane mute needs one duration, for example: corvane mute 2h\n"},
      {"a word too many", {"status", "now"}, 2, "", "corvane status takes no arguments\n"},
      {"no such command",
       {"reboot"},
       2,
       "",
       "usage: corvane mute <duration> | corvane unmute | corvane status | corvane forget "
       "<name>\n"},
      {"no name to forget",
       {"forget"},
       2,
       "",
       "corvane forget needs one player name, for example: corvane forget Steve\n"},
      {"no process",
       {"status"},
       1,
       "",
       "corvane is not running here: there is no {path} (run this in the folder corvane runs "
       "in)\n"},
  };
  const auto expand = [this](std::string text) {
    if (const size_t at = text.find("{path}"); at != std::string::npos) text.replace(at, 6, path());
    return text;
  };
  for (const auto& c : usage) {
    SCOPED_TRACE(c.name);
    const Run run = command(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, expand(c.err));
  }

  leaveStaleSocket();
  Run run = command({"mute", "1h"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "corvane is not running here: " + path() + " is left from a process that has ended\n");

  server_ = startControl(targets(), path());
  ASSERT_NE(server_, nullptr);
  run = command({"mute", "1h"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, ::testing::MatchesRegex("alerts muted until [-0-9: ]+ \\(1 h 0 min\\)\n"));
  run = command({"status"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, ::testing::HasSubstr("\nalerts: muted until "));
  run = command({"unmute"});
  EXPECT_EQ(run, (Run{0, "alerts are no longer muted\n", ""}));

  // A process of another user answers nothing but its refusal.
  server_.reset();
  server_ =
      std::move(ControlServer::start(
                    path(), [](std::string_view) { return std::string("ok\n"); }, ::geteuid() + 1))
          .value();
  run = command({"unmute"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, refusal(::geteuid() + 1).substr(6));
}

}  // namespace
}  // namespace corvane::control
