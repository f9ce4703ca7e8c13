#include "metrics/series.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "test_sources.h"

namespace corvane::metrics {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

monitor::LiveStatus online(double tps, std::optional<double> mspt,
                           std::vector<std::string> players = {"Alex", "Steve"}) {
  monitor::LiveStatus s;
  s.isOnline = true;
  s.tps = tps;
  s.tpsState = monitor::TpsState::Reading;
  s.mspt = mspt;
  s.onlinePlayer = static_cast<int64_t>(players.size());
  s.maxPlayer = 20;
  s.playerList = std::move(players);
  return s;
}

TEST(SeriesTest, TheLiveStatusAsGauges) {
  monitor::LiveStatus unknownTps = online(0, std::nullopt);
  unknownTps.tpsState = monitor::TpsState::Unknown;
  monitor::LiveStatus noReadingYet = online(0, std::nullopt);
  noReadingYet.tpsState = monitor::TpsState::NoReading;
  monitor::LiveStatus paper = online(20, 12.5);
  paper.msptWindows = rcon::MsptWindows{{{9, 8, 30}, {12.5, 8, 51}, {14, 7, 60}}};
  struct Case {
    const char* name;
    monitor::LiveStatus status;
    bool playerSeries;
    std::vector<std::string> lines;   // each present, whole
    std::vector<std::string> absent;  // no line begins with these
  };
  const Case cases[] = {
      {"offline",
       monitor::LiveStatus{},
       false,
       {"corvane_up 0", "corvane_players_online 0", "corvane_players_max 0"},
       {"corvane_tps ", "corvane_tick_duration_seconds ", "corvane_player_online"}},
      {"online, a TPS reading",
       online(19.5, std::nullopt),
       false,
       {"corvane_up 1", "corvane_tps 19.5", "corvane_players_online 2", "corvane_players_max 20"},
       {"corvane_tick_duration_seconds ", "corvane_player_online"}},
      {"a server that stands still", online(0, std::nullopt), false, {"corvane_tps 0"}, {}},
      {"tick times",
       online(20, 42.5),
       false,
       {"corvane_tps 20", "corvane_tick_duration_seconds 0.0425"},
       {}},
      {"Paper's windows",
       paper,
       false,
       {"corvane_tick_duration_seconds{window=\"5s\"} 0.009",
        "corvane_tick_duration_seconds{window=\"10s\"} 0.0125",
        "corvane_tick_duration_seconds{window=\"1m\"} 0.014"},
       {"corvane_tick_duration_seconds "}},
      {"no TPS command", unknownTps, false, {"corvane_up 1"}, {"corvane_tps ", "corvane_tick"}},
      {"no reading yet", noReadingYet, false, {"corvane_up 1"}, {"corvane_tps "}},
      {"per player",
       online(20, std::nullopt, {"Alex", "quo\"te", "back\\slash", "line\nfeed"}),
       true,
       {"# TYPE corvane_player_online gauge", "corvane_player_online{name=\"Alex\"} 1",
        "corvane_player_online{name=\"quo\\\"te\"} 1",
        "corvane_player_online{name=\"back\\\\slash\"} 1",
        "corvane_player_online{name=\"line\\nfeed\"} 1"},
       {}},
      {"per player, nobody online",
       online(20, std::nullopt, {}),
       true,
       {"# TYPE corvane_player_online gauge", "corvane_players_online 0"},
       {"corvane_player_online{"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reading reading;
    reading.status = c.status;
    const std::string text =
        "\n" + writeSeries(reading, {.version = "1.2.3", .playerSeries = c.playerSeries});
    EXPECT_THAT(text, HasSubstr("\ncorvane_build_info{version=\"1.2.3\"} 1\n"));
    for (const std::string& line : c.lines) EXPECT_THAT(text, HasSubstr("\n" + line + "\n"));
    for (const std::string& start : c.absent) EXPECT_THAT(text, Not(HasSubstr("\n" + start)));
  }
}

TEST(SeriesTest, TheCountersWithTheirLabels) {
  Reading r;
  r.rconConnectsSucceeded = 3;
  r.rconConnectsFailed = {7, 1, 0, 2, 5};
  r.rconCommandErrors = 4;
  r.samplesStored = 8640;
  r.sampleErrors = 2;
  r.alerts = {{"异常告警", "dingtalk", false, 1}, {"成功消息", "dingtalk", true, 2}};
  r.routes = {"/ws", "/api/", "/"};
  r.requests = {{0, 301, 5}, {2, 200, 9}, {3, 404, 1}, {3, 0, 6}, {9, 200, 1}};
  r.feedConnections = 12;
  r.process = ProcessStats{1.5, 8e6, 6e8, 1.7e9, 95, 65536};
  const std::string text = "\n" + writeSeries(r, {.version = "0.1.0"});
  for (const char* line : {
           "corvane_rcon_connects_total{result=\"success\"} 3",
           "corvane_rcon_connects_total{result=\"refused\"} 7",
           "corvane_rcon_connects_total{result=\"timed_out\"} 1",
           "corvane_rcon_connects_total{result=\"name_not_found\"} 0",
           "corvane_rcon_connects_total{result=\"wrong_password\"} 2",
           "corvane_rcon_connects_total{result=\"error\"} 5",
           "corvane_rcon_command_errors_total 4",
           "corvane_samples_stored_total 8640",
           "corvane_sample_errors_total 2",
           "corvane_alerts_total{kind=\"异常告警\",channel=\"dingtalk\",result=\"failure\"} 1",
           "corvane_alerts_total{kind=\"成功消息\",channel=\"dingtalk\",result=\"success\"} 2",
           "corvane_http_requests_total{handler=\"router\",code=\"301\"} 5",
           "corvane_http_requests_total{handler=\"/api/\",code=\"200\"} 9",
           "corvane_http_requests_total{handler=\"/\",code=\"404\"} 1",
           "corvane_http_requests_total{handler=\"/\",code=\"other\"} 6",
           "corvane_http_requests_total{handler=\"router\",code=\"200\"} 1",
           "corvane_feed_connections 12",
           "process_cpu_seconds_total 1.5",
           "process_resident_memory_bytes 8000000",
           "process_virtual_memory_bytes 600000000",
           "process_start_time_seconds 1700000000",
           "process_open_fds 95",
           "process_max_fds 65536",
       }) {
    EXPECT_THAT(text, HasSubstr(std::string("\n") + line + "\n"));
  }
  // Every family is announced once, with its type, before its samples.
  for (const char* family : {"corvane_rcon_connects_total counter", "corvane_alerts_total counter",
                             "corvane_http_requests_total counter", "process_open_fds gauge"}) {
    const std::string type = std::string("\n# TYPE ") + family + "\n";
    EXPECT_EQ(text.find(type), text.rfind(type)) << family;
    EXPECT_NE(text.find(type), std::string::npos) << family;
  }
}

TEST(SeriesTest, ProcessSeriesOnlyWithAReading) {
  EXPECT_THAT(writeSeries(Reading{}, {}), Not(HasSubstr("process_")));
}

using test::TestSources;

TEST(SeriesTest, AReadingOfThisProcess) {
  TestSources s;
  s.router.handle("/", [](web::ResponseWriter&, const web::Request&) {});
  const Reading r = s.sources.takeReading();
  EXPECT_EQ(r.routes, std::vector<std::string>{"/"});
  ASSERT_TRUE(r.process.has_value());
  EXPECT_GT(r.process->residentBytes, 0);
  EXPECT_GE(r.process->openFds, 3);  // standard input, output and error at least
  EXPECT_GE(r.process->maxFds, r.process->openFds);
  const double now = static_cast<double>(std::time(nullptr));
  EXPECT_LE(r.process->startTimeSeconds, now + 1);
  EXPECT_GT(r.process->startTimeSeconds, now - 86400);  // not the boot time, nor zero
}

TEST(SeriesTest, AReadingTakesEachFigureFromItsOwnSource) {
  TestSources s;
  s.liveStatus.callback(rcon::Connected{});
  s.liveStatus.callback(rcon::ListRead{{1, 20, {"Alex"}}});
  s.rconCounters.countConnect(true, rcon::ConnectFailure::Other);
  s.rconCounters.countConnect(false, rcon::ConnectFailure::Other);
  s.rconCounters.countCommandError();
  s.rconCounters.countCommandError();
  s.rconCounters.countCommandError();
  s.webCounters.feedConnections = 4;
  s.sampleCounters.stored = 5;
  s.sampleCounters.errors = 6;
  s.alertCounts.count("异常告警", "dingtalk", true);
  const Reading r = s.sources.takeReading();
  EXPECT_TRUE(r.status.isOnline);
  EXPECT_EQ(r.status.playerList, std::vector<std::string>{"Alex"});
  EXPECT_EQ(r.rconConnectsSucceeded, 1u);
  EXPECT_EQ(r.rconConnectsFailed.back(), 1u);
  EXPECT_EQ(r.rconCommandErrors, 3u);
  EXPECT_EQ(r.feedConnections, 4);
  EXPECT_EQ(r.samplesStored, 5u);
  EXPECT_EQ(r.sampleErrors, 6u);
  ASSERT_EQ(r.alerts.size(), 1u);
  EXPECT_EQ(r.alerts[0].count, 1u);
  EXPECT_TRUE(r.alerts[0].delivered);
}

}  // namespace
}  // namespace corvane::metrics
