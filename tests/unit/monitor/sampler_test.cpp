#include "monitor/sampler.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "monitor/live_status.h"
#include "monitor/monitor.h"
#include "monitor/notify/notifier.h"
#include "support/fixed_zone.h"
#include "support/robot_endpoint.h"

namespace corvane::monitor {
namespace {

using namespace std::chrono_literals;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NextWarnLevel, FollowsTheTransitionTable) {
  struct Case {
    WarnLevel state;
    bool online;
    double tps;
    TpsState known;
    bool offlineRule, lowTpsRule;
    double threshold;
    WarnLevel next;
    Alert alert;
  };
  // One letter a value keeps the table's columns readable.
  // NOLINTNEXTLINE(readability-identifier-naming)
  const WarnLevel N = WarnLevel::Normal, W = WarnLevel::Warning, C = WarnLevel::Critical;
  // R: a TPS reading; X: no reading since the connection came up; U: the server offers none.
  // NOLINTNEXTLINE(readability-identifier-naming)
  const TpsState R = TpsState::Reading, X = TpsState::NoReading, U = TpsState::Unknown;
  const Case cases[] = {
      {N, true, 19.5, R, true, true, 18, N, Alert::None},
      {N, true, 15, R, true, true, 18, W, Alert::LowTps},
      {N, true, 15, R, true, false, 18, N, Alert::None},
      {N, true, 0, X, true, true, 18, N, Alert::None},    // no TPS reading yet
      {N, true, 0, R, true, true, 18, W, Alert::LowTps},  // a reading of 0: a frozen server
      {N, true, 0, U, true, true, 18, N, Alert::None},    // no TPS to weigh
      {N, false, 0, X, true, true, 18, C, Alert::Offline},
      {N, false, 0, X, false, true, 18, N, Alert::None},
      {N, false, 15, R, false, true, 18, W, Alert::LowTps},  // the rule looks at TPS alone
      {N, true, 15, R, true, true, kNaN, N, Alert::None},
      {N, true, 0.5, R, true, true, 0, N, Alert::None},
      {N, true, 17.99, R, false, true, 18, W, Alert::LowTps},
      {W, true, 18, R, true, true, 18, N, Alert::TpsRecovery},
      {W, true, 17, R, true, true, 18, W, Alert::None},
      {W, true, 0, X, true, true, 18, W, Alert::None},
      {W, true, 0, X, true, true, -1, W, Alert::None},  // no recovery without a reading
      {W, true, 0, U, true, true, -1, W, Alert::None},
      {W, true, 20, R, true, false, 18, W, Alert::None},
      {W, true, 20, R, true, true, kNaN, W, Alert::None},
      {W, false, 0, X, true, true, 18, C, Alert::Offline},
      {W, false, 0, X, false, true, 18, W, Alert::None},
      {W, false, 0, R, false, true, -1, N, Alert::TpsRecovery},  // recovery needs no TPS above 0
      {C, true, 15, R, true, true, 18, N, Alert::OnlineRecovery},
      {C, true, 0, U, true, true, 18, N, Alert::OnlineRecovery},
      {C, true, 0, X, true, true, 18, C, Alert::None},  // connected, but no poll answered yet
      {C, true, 20, R, false, true, 18, C, Alert::None},
      {C, false, 0, X, true, true, 18, C, Alert::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "state " << static_cast<int>(c.state) << " online " << c.online << " tps "
                 << c.tps << " known " << static_cast<int>(c.known) << " rules " << c.offlineRule
                 << c.lowTpsRule << " threshold " << c.threshold);
    config::EnabledTypeConfig rules;
    rules.Offline = c.offlineRule;
    rules.LowTps.Enabled = c.lowTpsRule;
    rules.LowTps.Threshold = c.threshold;
    LiveStatus status;
    status.isOnline = c.online;
    status.tps = c.tps;
    status.tpsState = c.known;
    status.answered = c.online && c.known != X;
    const Transition t = nextWarnLevel(c.state, status, rules);
    EXPECT_EQ(t.next, c.next);
    EXPECT_EQ(t.alert, c.alert);
  }
}

// A run of a timeline: "off" offline, "up" connected without an answered poll, a number an
// answered poll with that TPS.
LiveStatus statusOfRun(const std::string& run) {
  LiveStatus status;
  status.isOnline = run != "off";
  status.answered = run != "off" && run != "up";
  if (status.answered) {
    status.tps = std::stod(run);
    status.tpsState = TpsState::Reading;
  }
  return status;
}

// An announcement as one letter: '.' none, 'O' offline, 'R' online recovery, 'L' low TPS, 'T' TPS
// recovery.
char alertLetter(Alert alert) {
  static const std::map<Alert, char> kLetters = {{Alert::None, '.'},
                                                 {Alert::Offline, 'O'},
                                                 {Alert::OnlineRecovery, 'R'},
                                                 {Alert::LowTps, 'L'},
                                                 {Alert::TpsRecovery, 'T'}};
  return kLetters.at(alert);
}

// The tuning over a timeline of runs 10 s apart, each run's status and announcement written as
// above.
TEST(WeighAlerts, TuningOverATimelineOfRuns) {
  struct Case {
    const char* name;
    int64_t offlineAfter, lowTpsFor;
    std::optional<double> recoverAt;
    std::vector<const char*> runs;
    const char* announced;
    int64_t lastSeconds;  // the duration the last announcement carries
  };
  const Case cases[] = {
      {"offline 5 s, offlineAfter 30", 30, 0, {}, {"20", "off", "20", "20"}, "....", 0},
      {"offline 35 s, offlineAfter 30",
       30,
       0,
       {},
       {"20", "off", "off", "off", "off", "20"},
       "....OR",
       40},
      {"offline at once by default", 0, 0, {}, {"20", "off", "off", "20"}, ".O.R", 20},
      {"a login that cannot answer is no recovery",
       0,
       0,
       {},
       {"off", "up", "off", "up", "20"},
       "O...R",
       40},
      {"flapping counts from the first offline run",
       30,
       0,
       {},
       {"off", "up", "off", "up", "off", "20"},
       "....OR",
       50},
      {"a wobble with recoverAt 17: one alert, one recovery",
       0,
       0,
       17,
       {"14.9", "15.1", "14.9", "15.1", "14.9", "17.2"},
       "L....T",
       50},
      {"a wobble without recoverAt", 0, 0, {}, {"14.9", "15.1", "14.9", "15.1"}, "LTLT", 10},
      {"low for 30 s", 0, 30, {}, {"14", "14", "14", "14", "16"}, "...LT", 40},
      {"a dip shorter than lowTps.for", 0, 30, {}, {"14", "14", "16", "14", "14"}, ".....", 0},
      {"an outage ends the dip's clock",
       0,
       20,
       {},
       {"14", "14", "off", "up", "14", "14", "14"},
       "..O.R.L",
       20},
  };
  const auto start = std::chrono::system_clock::from_time_t(1766322000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlertSettings settings;
    settings.rules.Offline = true;
    settings.rules.OfflineAfter = c.offlineAfter;
    settings.rules.LowTps.Enabled = true;
    settings.rules.LowTps.Threshold = 15;
    settings.rules.LowTps.For = c.lowTpsFor;
    settings.rules.LowTps.RecoverAt = c.recoverAt;
    WarnLevel state = WarnLevel::Normal;
    Episodes episodes;
    std::string announced;
    int64_t lastSeconds = 0;
    for (size_t i = 0; i < c.runs.size(); ++i) {
      const std::string run = c.runs[i];
      const LiveStatus status = statusOfRun(run);
      const notify::AlertFacts facts =
          weighAlerts(state, episodes, status, settings, start + std::chrono::seconds(10 * i))
              .facts;
      announced.push_back(alertLetter(facts.alert));
      if (facts.alert != Alert::None) lastSeconds = facts.seconds;
    }
    EXPECT_EQ(announced, c.announced);
    EXPECT_EQ(lastSeconds, c.lastSeconds);
  }
}

// What a detailed message is made of: the time the condition began, the last TPS, the players.
// The lag rule over a timeline of runs 10 s apart: "off" offline, "-" an answered poll without
// MSPT, a number the MSPT of an answered poll at 20 TPS; a run led by "q" falls in a quiet time.
// Announced: '.' none, 'L' lag alert, 'l' its reminder, 'K' its recovery.
TEST(WeighLag, ATimelineOfRuns) {
  struct Case {
    const char* name;
    bool enabled;
    int64_t lagFor, repeatSeconds;
    std::optional<double> recoverAt;
    std::vector<std::string> runs;
    const char* announced;
    int64_t lastSeconds;  // the duration the last announcement carries
    size_t heldBackLines;
  };
  const Case cases[] = {
      {"above for 20 s, recovering at 40", true, 20, 0, 40, {"60", "60", "60", "45", "39"},
       "..L.K", 40, 0},
      {"at once by default; 50 itself is no lag", true, 0, 0, {}, {"50", "50.1", "50"}, ".LK", 10,
       0},
      {"a stretch shorter than lag.for", true, 30, 0, {}, {"60", "60", "20", "60", "60"}, ".....",
       0, 0},
      {"an outage or a reading without MSPT neither fires nor ends it", true, 0, 0, {},
       {"60", "off", "-", "off", "20"}, "L...K", 40, 0},
      {"reminders while it lasts", true, 0, 20, {}, {"60", "60", "60", "60", "60", "20"},
       "L.l.lK", 50, 0},
      {"held back while quiet, announced after it", true, 0, 0, {},
       {"q60", "q60", "60", "20"}, "..LK", 30, 1},
      {"each episode held back is logged once", true, 0, 0, {},
       {"q60", "q60", "60", "20", "q60", "q60", "60"}, "..LK..L", 20, 2},
      {"the rule off", false, 0, 0, {}, {"60", "60", "20"}, "...", 0, 0},
  };
  const auto start = std::chrono::system_clock::from_time_t(1766322000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlertSettings settings;
    settings.rules.Lag.Enabled = c.enabled;
    settings.rules.Lag.For = c.lagFor;
    settings.rules.Lag.RecoverAt = c.recoverAt;
    settings.repeatSeconds = c.repeatSeconds;
    LagEpisode lag;
    std::string announced;
    int64_t lastSeconds = 0;
    size_t heldBackLines = 0;
    for (size_t i = 0; i < c.runs.size(); ++i) {
      std::string run = c.runs[i];
      std::optional<std::string> quiet;
      if (run.starts_with("q")) {
        quiet = "maintenance";
        run.erase(0, 1);
      }
      LiveStatus status = statusOfRun(run == "-" ? "20" : run);
      if (run != "off" && run != "-") {
        status.tps = 20;
        status.mspt = std::stod(run);
      }
      const Weighing w = weighLag(lag, status, settings, start + std::chrono::seconds(10 * i), quiet);
      const notify::AlertFacts& f = w.facts;
      announced.push_back(f.alert == Alert::None          ? '.'
                          : f.alert == Alert::LagRecovery ? 'K'
                          : f.repeat                      ? 'l'
                                                          : 'L');
      if (f.alert != Alert::None) lastSeconds = f.seconds;
      if (w.heldBack) {
        ++heldBackLines;
        EXPECT_EQ(*w.heldBack, "[INFO] Held back the lag alert: maintenance");
      }
    }
    EXPECT_EQ(announced, c.announced);
    EXPECT_EQ(lastSeconds, c.lastSeconds);
    EXPECT_EQ(heldBackLines, c.heldBackLines);
  }
}

// The lag messages, shaped as the low-TPS ones: classic in both languages, detailed naming the
// players online, and the reminder.
TEST(WeighLag, TheMessagesOfAnEpisode) {
  notify::AlertFacts f;
  f.alert = Alert::Lag;
  f.time = "2024-05-01 20:00:40";
  f.server = "Survival";
  f.msptThreshold = 50;
  f.msptRecoverAt = 40;
  f.mspt = 63.25;
  f.since = "2024-05-01 20:00:10";
  f.seconds = 30;
  f.onlinePlayer = 2;
  f.maxPlayer = 20;
  f.players = {"Alex", "Steve"};
  struct Case {
    const char* style;
    const char* language;
    bool repeat;
    Alert alert;
    const char* text;
  };
  const Case cases[] = {
      {"classic", "zh", false, Alert::Lag,
       "【警告】MSPT过高报警\n服务器MSPT高于设定值(50.00)\n当前MSPT：63.25\n时间：2024-05-01 "
       "20:00:40"},
      {"classic", "en", false, Alert::Lag,
       "[WARNING] High MSPT alert\nServer MSPT is above the set value (50.00)\nCurrent MSPT: "
       "63.25\nTime: 2024-05-01 20:00:40"},
      {"classic", "zh", false, Alert::LagRecovery,
       "【恢复】服务器MSPT恢复正常\n时间：2024-05-01 20:00:40"},
      {"classic", "en", true, Alert::Lag,
       "[WARNING] MSPT is still high\nMSPT above the set value (50.00) for 30 s\nCurrent MSPT: "
       "63.25\nTime: 2024-05-01 20:00:40"},
      {"detailed", "en", false, Alert::Lag,
       "[WARNING] Survival: MSPT is high\nMSPT 63.25 above 50.00 since 2024-05-01 20:00:10 (30 "
       "s)\nPlayers online (2/20): Alex, Steve\nTime: 2024-05-01 20:00:40"},
      {"detailed", "zh", false, Alert::Lag,
       "【警告】Survival MSPT过高\nMSPT 63.25 高于设定值 50.00，自 2024-05-01 20:00:10 起（30 "
       "秒）\n在线玩家（2/20）：Alex、Steve\n时间：2024-05-01 20:00:40"},
      {"detailed", "en", false, Alert::LagRecovery,
       "[RECOVERED] Survival: MSPT is back to normal\nMSPT 63.25 (recovers at 40.00)\nAbove "
       "50.00 for 30 s, since 2024-05-01 20:00:10\nTime: 2024-05-01 20:00:40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    notify::AlertFacts facts = f;
    facts.alert = c.alert;
    facts.repeat = c.repeat;
    const notify::Message m = notify::compose(facts, c.style, c.language);
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.kind, c.alert == Alert::Lag ? "异常告警" : "成功消息");
  }
  EXPECT_EQ(eventName(Alert::Lag), "lag");
  EXPECT_EQ(eventName(Alert::LagRecovery), "lag_recovery");
}

TEST(WeighAlerts, TheFactsOfEachAnnouncement) {
  AlertSettings settings;
  settings.server = "Survival";
  settings.rules.Offline = true;
  settings.rules.LowTps.Enabled = true;
  settings.rules.LowTps.Threshold = 15;
  settings.rules.LowTps.RecoverAt = 17;
  WarnLevel state = WarnLevel::Normal;
  Episodes episodes;
  const auto at = [](int second) {
    return std::chrono::system_clock::from_time_t(1766322000) + std::chrono::seconds(second);
  };
  LiveStatus lagging;
  lagging.isOnline = lagging.answered = true;
  lagging.tps = 12.5;
  lagging.tpsState = TpsState::Reading;
  lagging.onlinePlayer = 2;
  lagging.maxPlayer = 20;
  lagging.playerList = {"alex", "steve"};
  notify::AlertFacts f = weighAlerts(state, episodes, lagging, settings, at(0)).facts;
  EXPECT_EQ(f.alert, Alert::LowTps);
  EXPECT_EQ(f.server, "Survival");
  EXPECT_EQ(f.since, clock::storageTimeText(at(0)));
  EXPECT_EQ(f.players, lagging.playerList);
  EXPECT_EQ(f.recoverAt, 17);

  f = weighAlerts(state, episodes, LiveStatus{}, settings, at(10)).facts;
  EXPECT_EQ(f.alert, Alert::Offline);
  EXPECT_EQ(f.lastTps, 12.5);  // the reading before the outage
  EXPECT_EQ(f.time, clock::storageTimeText(at(10)));

  LiveStatus back;
  back.isOnline = back.answered = true;
  back.tpsState = TpsState::Unknown;
  f = weighAlerts(state, episodes, back, settings, at(50)).facts;
  EXPECT_EQ(f.alert, Alert::OnlineRecovery);
  EXPECT_EQ(f.since, clock::storageTimeText(at(10)));
  EXPECT_EQ(f.seconds, 40);
  EXPECT_EQ(f.lastTps, std::nullopt);  // no reading since it came back
}

// 2025-12-21 13:00:00 UTC, and times after it.
clock::TimePoint at(int second) {
  return std::chrono::system_clock::from_time_t(1766322000) + std::chrono::seconds(second);
}
std::string textAt(int second) { return clock::storageTimeText(at(second)); }

LiveStatus answering(double tps, TpsState known, std::vector<std::string> players, int lastAnswer) {
  LiveStatus status;
  status.isOnline = status.answered = true;
  status.tps = tps;
  status.tpsState = known;
  status.onlinePlayer = static_cast<int64_t>(players.size());
  status.maxPlayer = 20;
  status.playerList = std::move(players);
  status.lastAnswer = at(lastAnswer);
  return status;
}

LiveStatus offline(std::optional<int> lastAnswer) {
  LiveStatus status;
  if (lastAnswer) status.lastAnswer = at(*lastAnswer);
  return status;
}

void expectFacts(const notify::AlertFacts& got, const notify::AlertFacts& want) {
  EXPECT_EQ(got.alert, want.alert);
  EXPECT_EQ(got.repeat, want.repeat);
  EXPECT_EQ(got.time, want.time);
  EXPECT_EQ(got.server, want.server);
  EXPECT_EQ(got.threshold, want.threshold);
  EXPECT_EQ(got.recoverAt, want.recoverAt);
  EXPECT_EQ(got.tps, want.tps);
  EXPECT_EQ(got.lastTps, want.lastTps);
  EXPECT_EQ(got.since, want.since);
  EXPECT_EQ(got.seconds, want.seconds);
  EXPECT_EQ(got.onlinePlayer, want.onlinePlayer);
  EXPECT_EQ(got.maxPlayer, want.maxPlayer);
  EXPECT_EQ(got.players, want.players);
  EXPECT_EQ(got, want);  // and no field left out above
}

// Every field of every announcement is its value at the run that sends it: the reading of that
// run, the players online then, and an outage that began at the server's last answer.
TEST(WeighAlerts, EveryFactIsTheValueAtTheTimeOfTheEvent) {
  test::FixedZone zone("UTC0");
  AlertSettings settings;
  settings.server = "Survival";
  settings.rules.Offline = true;
  settings.rules.LowTps.Enabled = true;
  settings.rules.LowTps.Threshold = 15;
  settings.rules.LowTps.RecoverAt = 17;
  settings.repeatSeconds = 60;
  const std::vector<std::string> two = {"alex", "steve"};
  const auto facts = [&](Alert alert, int second, double tps, std::optional<double> lastTps,
                         std::optional<int> since, std::vector<std::string> players,
                         bool repeat = false) {
    notify::AlertFacts f;
    f.alert = alert;
    f.repeat = repeat;
    f.time = textAt(second);
    f.server = "Survival";
    f.threshold = 15;
    f.recoverAt = 17;
    f.tps = tps;
    f.lastTps = lastTps;
    if (since) {
      f.since = textAt(*since);
      f.seconds = second - *since;
    }
    f.onlinePlayer = static_cast<int64_t>(players.size());
    f.maxPlayer = players.empty() && alert == Alert::Offline ? 0 : 20;
    f.players = std::move(players);
    return f;
  };
  const TpsState R = TpsState::Reading;  // NOLINT(readability-identifier-naming): a table letter
  struct Run {
    int second;
    LiveStatus status;
    std::optional<notify::AlertFacts> announced;
  };
  const std::vector<Run> runs = {
      {0, answering(20, R, two, -2), {}},
      {10, answering(12.5, R, two, 8), facts(Alert::LowTps, 10, 12.5, 12.5, 10, two)},
      {20, answering(16, R, two, 18), {}},  // above the threshold, below recoverAt
      {70, answering(13, R, two, 68), facts(Alert::LowTps, 70, 13, 13, 10, two, true)},
      {80, answering(18, R, {"alex"}, 78), facts(Alert::TpsRecovery, 80, 18, 18, 10, {"alex"})},
      {90, answering(20, R, two, 88), {}},
      // Offline since its last answer at 95, not since the first offline run.
      {100, offline(95), facts(Alert::Offline, 100, 0, 20, 95, {})},
      {160, offline(95), facts(Alert::Offline, 160, 0, 20, 95, {}, true)},
      {170, answering(0, TpsState::Unknown, {"alex"}, 168),
       facts(Alert::OnlineRecovery, 170, 0, std::nullopt, 95, {"alex"})},
  };
  WarnLevel state = WarnLevel::Normal;
  Episodes episodes;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.second);
    const Weighing w = weighAlerts(state, episodes, run.status, settings, at(run.second));
    EXPECT_EQ(w.heldBack, std::nullopt);
    if (run.announced) {
      expectFacts(w.facts, *run.announced);
    } else {
      EXPECT_EQ(w.facts.alert, Alert::None);
    }
  }

  // A server that never answered is offline since the first offline run.
  settings.rules.OfflineAfter = 20;
  state = WarnLevel::Normal;
  episodes = {};
  EXPECT_EQ(weighAlerts(state, episodes, offline(std::nullopt), settings, at(0)).facts.alert,
            Alert::None);
  expectFacts(weighAlerts(state, episodes, offline(std::nullopt), settings, at(20)).facts,
              facts(Alert::Offline, 20, 0, std::nullopt, 0, {}));

  // The two messages that are no transition know the settings and nothing of the server.
  for (const Alert alert : {Alert::Startup, Alert::Test}) {
    const notify::Message m = momentMessage(alert, settings);
    notify::AlertFacts want;
    want.alert = alert;
    want.time = m.facts.time;
    want.server = "Survival";
    want.threshold = 15;
    want.recoverAt = 17;
    expectFacts(m.facts, want);
  }
}

// Quiet times and reminders over a timeline of runs 10 s apart, with reminders every minute unless
// a case says otherwise. A run is written as in TuningOverATimelineOfRuns, after "q:" in a
// maintenance window, after "m:" muted. Announcements as there, and 'o' an offline reminder, 'l'
// a low-TPS reminder; held-back lines: '.' none, 'A' an alert's, 'r' a reminder's.
TEST(WeighAlerts, QuietTimesAndReminders) {
  struct Case {
    const char* name;
    int64_t repeatSeconds;
    std::vector<const char*> runs;
    const char* announced;
    const char* held;
  };
  const Case cases[] = {
      {"an outage that ends inside a window sends nothing",
       0,
       {"20", "q:off", "q:off", "q:up", "q:20", "20"},
       "......",
       ".A...."},
      {"an outage that outlasts the window is announced at its end",
       0,
       {"q:off", "q:off", "off", "off", "20"},
       "..O.R",
       "A...."},
      {"a dip that outlasts the window", 0, {"q:14", "q:14", "14", "16"}, "..LT", "A..."},
      {"a recovery inside a window goes out", 0, {"off", "q:off", "q:20"}, "O.R", "..."},
      {"the hold is logged again when its reason changes",
       0,
       {"q:off", "q:off", "m:off", "m:off", "off"},
       "....O",
       "A.A.."},
      {"no reminders by default",
       0,
       {"off", "off", "off", "off", "off", "off", "off"},
       "O......",
       "......."},
      {"a reminder each minute while the outage lasts",
       60,
       {"off", "off", "off", "off", "off", "off", "up", "off", "off", "off", "off", "off", "off",
        "20"},
       "O.....o.....oR",
       ".............."},
      {"a low-TPS reminder",
       60,
       {"14", "14", "14", "14", "14", "14", "14", "16"},
       "L.....lT",
       "........"},
      {"a reminder in a quiet time is held back and the next one falls as if it went out",
       60,
       {"off", "off", "off", "off", "off", "m:off", "m:off", "off", "off", "off", "off", "off",
        "off"},
       "O...........o",
       "......r......"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlertSettings settings;
    settings.rules.Offline = true;
    settings.rules.LowTps.Enabled = true;
    settings.rules.LowTps.Threshold = 15;
    settings.repeatSeconds = c.repeatSeconds;
    WarnLevel state = WarnLevel::Normal;
    Episodes episodes;
    std::string announced, held;
    for (size_t i = 0; i < c.runs.size(); ++i) {
      std::string run = c.runs[i];
      std::optional<std::string> quiet;
      if (run.starts_with("q:")) quiet = "maintenance window \"03:00-03:15\"";
      if (run.starts_with("m:")) quiet = "muted until 2025-12-21 14:00:00";
      if (quiet) run = run.substr(2);
      const LiveStatus status = statusOfRun(run);
      const Weighing w =
          weighAlerts(state, episodes, status, settings, at(static_cast<int>(10 * i)), quiet);
      const char l = alertLetter(w.facts.alert);
      announced.push_back(w.facts.repeat ? static_cast<char>(std::tolower(l)) : l);
      if (!w.heldBack) {
        held.push_back('.');
      } else {
        held.push_back(w.heldBack->find(" reminder: ") != std::string::npos ? 'r' : 'A');
        EXPECT_EQ(w.heldBack->substr(w.heldBack->find(": ") + 2), *quiet);
      }
    }
    EXPECT_EQ(announced, c.announced);
    EXPECT_EQ(held, c.held);
  }
}

// The row of a run by what the connection has given: whether it is up, whether it has answered
// since it came up, whether the player list and a TPS were read, and whether the server has been
// silent for the 15 seconds. Each case was seen on a real server: a reading left over from the
// poll that lost the connection, counts never read, a server that logs in and never answers.
TEST(SampleRow, WhichRowARunStores) {
  const store::Sample offline{"", false, 0.0, 0, 0, ""};
  struct Case {
    const char* name;
    bool connected;
    bool answered;
    bool listRead;
    TpsState tps;
    bool silent;
    std::optional<store::Sample> row;
  };
  const TpsState none = TpsState::NoReading, read = TpsState::Reading,
                 unknown = TpsState::Unknown;
  const Case cases[] = {
      {"offline", false, false, false, none, false, offline},
      {"offline, a TPS read after the connection was lost", false, true, false, read, false,
       offline},
      {"offline and silent", false, false, false, none, true, offline},
      {"a reconnect, nothing answered yet", true, false, false, none, false, std::nullopt},
      {"a reconnect holding the last connection's TPS", true, false, false, read, false,
       std::nullopt},
      {"a reconnect holding the last connection's names", true, false, true, read, false,
       std::nullopt},
      {"answered with the TPS, the list never read", true, true, false, read, false, std::nullopt},
      {"the list read, no TPS reading yet", true, true, true, none, false, std::nullopt},
      {"the list and the TPS read", true, true, true, read, false,
       store::Sample{"", true, 19.5, 2, 20, "a,b"}},
      {"the list read, TPS unknown", true, true, true, unknown, false,
       store::Sample{"", true, std::nullopt, 2, 20, "a,b"}},
      {"logged in again and again, never answering", true, false, false, none, true, offline},
      {"a reading older than the silence limit", true, true, true, read, true, offline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveStatus status;
    status.isOnline = c.connected;
    status.answered = c.answered;
    status.tpsState = c.tps;
    status.tps = c.tps == read ? 19.5 : 0;
    if (c.listRead) {
      status.onlinePlayer = 2;
      status.maxPlayer = 20;
      status.playerList = {"a", "b"};
    }
    EXPECT_EQ(sampleRow(status, c.silent), c.row);
  }
}

// Silence counts from the last answer, across reconnects, and before the first from the start.
TEST(SampleRow, SilenceIsFifteenSecondsWithoutAnAnswer) {
  const clock::TimePoint start{std::chrono::seconds(1'714'521'600)};
  const auto at = [&](int seconds) { return start + std::chrono::seconds(seconds); };
  LiveStatus status;
  EXPECT_FALSE(silent(status, at(14), start));
  EXPECT_TRUE(silent(status, at(15), start));
  status.lastAnswer = at(100);
  EXPECT_FALSE(silent(status, at(114), start));
  EXPECT_TRUE(silent(status, at(115), start));
}

TEST(FormatF2, RoundsTheExactValueTiesToEven) {
  EXPECT_EQ(formatF2(18), "18.00");
  EXPECT_EQ(formatF2(19.456), "19.46");
  EXPECT_EQ(formatF2(19.995), "20.00");  // the float lies just above 19.995
  EXPECT_EQ(formatF2(0.125), "0.12");    // an exact tie
  EXPECT_EQ(formatF2(0.375), "0.38");
  EXPECT_EQ(formatF2(1e21), "1000000000000000000000.00");
}

TEST(AlertMessage, WritesTheFourTexts) {
  const std::string time = "2024-05-01 20:00:10";
  EXPECT_EQ(alertMessage(Alert::LowTps, 18, 15, time),
            "【警告】TPS过低报警\n服务器TPS低于设定值(18.00)\n当前TPS：15.00\n时间：2024-05-01 "
            "20:00:10");
  EXPECT_EQ(alertMessage(Alert::Offline, 18, 0, time),
            "【紧急】服务器离线\n经监测，服务器已离线，请尽快处理\n时间：2024-05-01 20:00:10");
  EXPECT_EQ(alertMessage(Alert::TpsRecovery, 18, 18, time),
            "【恢复】服务器TPS恢复正常\n时间：2024-05-01 20:00:10");
  EXPECT_EQ(alertMessage(Alert::OnlineRecovery, 18, 20, time),
            "【恢复】服务器已恢复在线\n时间：2024-05-01 20:00:10");
  EXPECT_EQ(alertKind(Alert::LowTps), "异常告警");
  EXPECT_EQ(alertKind(Alert::Offline), "异常告警");
  EXPECT_EQ(alertKind(Alert::TpsRecovery), "成功消息");
  EXPECT_EQ(alertKind(Alert::OnlineRecovery), "成功消息");
}

// Runs against a fresh history file, a local robot and a captured log. The live status is
// driven through the event intake, as the poller drives it. The sampler writes through a handle
// of one connection, as it does in the running system; the test looks through another.
class SamplerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-sampler-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    db_ = std::make_unique<store::Database>(store::Database::open(dir_ + "/history.db").value());
    ASSERT_TRUE(store::createTable(*db_).ok());
    ASSERT_TRUE(recent_->load(*db_).ok());
    writer_ = std::make_unique<SampleWriter>(writerOn(dir_ + "/history.db"), recent_, counters_);
    config_.Warn.EnabledType.Offline = true;
    config_.Warn.EnabledType.LowTps.Enabled = true;
    config_.Warn.EnabledType.LowTps.Threshold = 18;
    config_.Warn.DingTalkBot.Enabled = true;
    config_.Warn.DingTalkBot.Endpoint = robot_.url();
    useConfig();
    log::setSink([this](std::string_view line) {
      std::lock_guard guard(linesMutex_);
      lines_.emplace_back(line.substr(20));
    });
  }
  void TearDown() override {
    waitForDeliveries();
    log::setSink({});
    writer_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A sampler with the notifier of config_, as main makes them; its alert state starts normal.
  void useConfig() {
    auto notifier = std::make_shared<const notify::Notifier>(config_.Warn);
    quiet_ = std::make_unique<Quiet>(config_.Warn.Maintenance, dir_ + "/mute");
    sampler_ =
        std::make_unique<Sampler>(alertSettingsFrom(config_), liveStatus_, notifier, *quiet_);
    notifiers_.push_back(notifier);
  }

  void run(SampleWriter& writer) { sampler_->run(writer); }
  WarnLevel warnLevel() const { return sampler_->getWarnLevel(); }

  // Deliveries run on threads of their own, each holding its notifier: the test ends once they
  // have, so that none outlives the endpoint or the process's libraries.
  void waitForDeliveries() {
    sampler_.reset();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (const auto& notifier : notifiers_) {
      while (!notifier.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_TRUE(notifier.expired());
    }
  }

  static store::Database writerOn(const std::string& path) {
    return store::Database::open(path, {.maxConnections = 1}).value();
  }

  void exec(const std::string& sql) {
    Result<store::Database::Lease> lease = db_->lend();
    ASSERT_TRUE(lease.ok());
    ASSERT_EQ(sqlite3_exec(lease.value().get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sql;
  }

  // The stored times, in the order they were stored.
  std::vector<std::string> storedTimes() {
    std::vector<std::string> times;
    Result<store::Database::Lease> lease = db_->lend();
    sqlite3_exec(
        lease.value().get(), "SELECT time_index FROM data ORDER BY rowid",
        [](void* out, int, char** row, char**) {
          static_cast<std::vector<std::string>*>(out)->push_back(row[0]);
          return 0;
        },
        &times, nullptr);
    return times;
  }

  std::vector<std::string> recentTimes() {
    std::vector<std::string> times;
    EXPECT_TRUE(recent_->getLaterPage(
        "", 1000000,
        [&](std::string_view key, const store::ServerData&) { times.emplace_back(key); }));
    return times;
  }

  // Rows as "time|online|tps|online_player|max_player|player_list" with typeof(tps); removes
  // them, so that the next run may store at the same second.
  std::vector<std::string> takeRows() {
    std::vector<std::string> rows;
    Result<store::Database::Lease> lease = db_->lend();
    sqlite3_exec(
        lease.value().get(),
        "SELECT time_index || '|' || online || '|' || ifnull(tps, '') || ' ' || typeof(tps) || '|' "
        "|| "
        "online_player || '|' || max_player || '|' || player_list FROM data; DELETE FROM data",
        [](void* out, int, char** row, char**) {
          static_cast<std::vector<std::string>*>(out)->push_back(row[0]);
          return 0;
        },
        &rows, nullptr);
    return rows;
  }

  // The contents of the messages the robot has received, once at least `count` have come (the
  // sampler does not wait for its deliveries).
  std::vector<std::string> messages(size_t count = 0) {
    robot_.waitForRequests(count, 10s);
    std::vector<std::string> texts;
    for (const test::RobotRequest& request : robot_.requests()) {
      const auto body = json::parse(request.body);
      texts.emplace_back(body.value().at("text").at("content").as_string());
    }
    return texts;
  }

  // The log lines so far; deliveries log from threads of their own.
  std::vector<std::string> lines() {
    std::lock_guard guard(linesMutex_);
    return lines_;
  }
  void clearLines() {
    std::lock_guard guard(linesMutex_);
    lines_.clear();
  }

  config::ConfigData config_;
  SharedLiveStatus liveStatus_;
  SampleCounters counters_;
  std::unique_ptr<Quiet> quiet_;
  std::unique_ptr<Sampler> sampler_;
  std::vector<std::weak_ptr<const notify::Notifier>> notifiers_;
  std::string dir_;
  std::unique_ptr<store::Database> db_;
  std::shared_ptr<store::RecentSamples> recent_ = std::make_shared<store::RecentSamples>();
  std::unique_ptr<SampleWriter> writer_;
  test::RobotEndpoint robot_;
  std::mutex linesMutex_;
  std::vector<std::string> lines_;
};

std::string timeOf(const std::string& row) { return row.substr(0, 19); }

TEST_F(SamplerRunTest, StoresSamplesAndAnnouncesEachConditionOnce) {
  run(*writer_);  // offline before the first connection
  std::vector<std::string> rows = takeRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(19), "|0|0 integer|0|0|");
  EXPECT_EQ(warnLevel(), WarnLevel::Critical);
  ASSERT_EQ(messages(1).size(), 1u);
  EXPECT_EQ(messages()[0], alertMessage(Alert::Offline, 0, 0, timeOf(rows[0])));

  run(*writer_);  // still offline: a row, no second alert
  EXPECT_EQ(takeRows().size(), 1u);

  liveStatus_.callback(rcon::Connected{});
  run(*writer_);  // connected, but no poll answered: no row, no recovery yet
  EXPECT_TRUE(takeRows().empty());
  EXPECT_EQ(warnLevel(), WarnLevel::Critical);

  liveStatus_.callback(rcon::ListRead{{3, 20, {"a", "b", "c"}}});
  run(*writer_);  // the list answered, still without a TPS reading: no row, the recovery
  EXPECT_TRUE(takeRows().empty());
  EXPECT_EQ(warnLevel(), WarnLevel::Normal);
  ASSERT_EQ(messages(2).size(), 2u);
  EXPECT_EQ(messages()[1].substr(0, messages()[1].find('\n')), "【恢复】服务器已恢复在线");

  liveStatus_.callback(rcon::TpsRead{{"15.5", "16", "17"}});
  run(*writer_);
  rows = takeRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(19), "|1|15.5 real|3|20|a,b,c");
  EXPECT_EQ(warnLevel(), WarnLevel::Warning);
  ASSERT_EQ(messages(3).size(), 3u);
  EXPECT_EQ(messages()[2], alertMessage(Alert::LowTps, 18, 15.5, timeOf(rows[0])));

  liveStatus_.callback(rcon::TpsRead{{"20", "20", "20"}});
  run(*writer_);
  rows = takeRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(19), "|1|20 integer|3|20|a,b,c");
  EXPECT_EQ(warnLevel(), WarnLevel::Normal);
  ASSERT_EQ(messages(4).size(), 4u);
  EXPECT_EQ(messages()[3], alertMessage(Alert::TpsRecovery, 18, 20, timeOf(rows[0])));
  EXPECT_EQ(counters_.stored, 4u);
  EXPECT_EQ(counters_.errors, 0u);

  for (const std::string& line : lines()) {
    EXPECT_TRUE(line.starts_with("[INFO] ") || line.starts_with("[DEBUG] ")) << line;
  }
}

// A server stuck at 0 TPS is stored and announced; one that offers no TPS is stored with TPS NULL
// and neither raises nor clears the low-TPS alert.
TEST_F(SamplerRunTest, AReadingOfZeroAndAnUnknownTps) {
  liveStatus_.callback(rcon::Connected{});
  liveStatus_.callback(rcon::ListRead{{1, 20, {"a"}}});
  liveStatus_.callback(rcon::TpsRead{{"0.0", "0.0", "0.0"}});
  run(*writer_);
  std::vector<std::string> rows = takeRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(19), "|1|0 integer|1|20|a");
  EXPECT_EQ(warnLevel(), WarnLevel::Warning);
  ASSERT_EQ(messages(1).size(), 1u);
  EXPECT_EQ(messages()[0], alertMessage(Alert::LowTps, 18, 0, timeOf(rows[0])));

  liveStatus_.callback(rcon::TpsUnknown{});
  run(*writer_);
  rows = takeRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(19), "|1| null|1|20|a");
  EXPECT_EQ(warnLevel(), WarnLevel::Warning);
  EXPECT_EQ(messages().size(), 1u);

  liveStatus_.callback(rcon::TickTimesRead{{.tps = 19.5, .mspt = 51.3}});
  run(*writer_);
  rows = takeRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(19), "|1|19.5 real|1|20|a");
  EXPECT_EQ(warnLevel(), WarnLevel::Normal);
  EXPECT_EQ(messages(2).size(), 2u);
}

TEST_F(SamplerRunTest, AFailedCheckOrInsertIsLoggedAndTheRulesStillRun) {
  SampleWriter missing(writerOn(dir_ + "/no-such-folder/history.db"), recent_, counters_);
  liveStatus_.callback(rcon::Connected{});
  clearLines();
  run(missing);  // online, TPS 0: only the check's line
  EXPECT_EQ(lines(), std::vector<std::string>{"unable to open database file (14)\n"});

  clearLines();
  liveStatus_.callback(rcon::ConnectionError{"gone"});
  Result<store::Database::Lease> lease = db_->lend();
  ASSERT_EQ(sqlite3_exec(lease.value().get(), "DROP TABLE data; CREATE TABLE data (time_index)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  run(*writer_);
  ASSERT_GE(lines().size(), 2u);
  EXPECT_EQ(lines()[1],
            "[ERROR] Failed to insert data into database:]  SQL logic error: table data has no "
            "column named online (1)\n");
  EXPECT_EQ(warnLevel(), WarnLevel::Critical);
  EXPECT_EQ(messages(1).size(), 1u);
  EXPECT_EQ(counters_.stored, 0u);
  EXPECT_EQ(counters_.errors, 1u);
}

std::string timeText(int second) {
  char text[32];
  std::snprintf(text, sizeof text, "2024-05-01 00:%02d:%02d", second / 60, second % 60);
  return text;
}

TEST_F(SamplerRunTest, SamplesThatTheDatabaseRefusesForAWhileWaitAndGoInOldestFirst) {
  // The folder is missing: the file cannot be opened, which may pass. The oldest sample makes
  // room once three wait.
  const std::string folder = dir_ + "/later";
  SampleWriter writer(writerOn(folder + "/history.db"), recent_, counters_, 3);
  for (int second = 1; second <= 4; ++second) {
    const Status saved = writer.store({timeText(second), true, 20, 1, 20, "a"});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().text(), "unable to open database file (14)");
  }
  EXPECT_EQ(writer.waiting(), 3u);
  EXPECT_EQ(lines(), std::vector<std::string>{"[ERROR] Too many samples wait for the database, "
                                              "dropped the oldest: 2024-05-01 00:00:01\n"});
  EXPECT_EQ(counters_.errors, 4u);
  EXPECT_EQ(counters_.stored, 0u);

  // Once the file is there, the next sample goes in after those that wait; one whose time was
  // stored meanwhile is refused for good, and logged.
  clearLines();
  std::filesystem::create_directory(folder);
  db_ = std::make_unique<store::Database>(store::Database::open(folder + "/history.db").value());
  ASSERT_TRUE(store::createTable(*db_).ok());
  ASSERT_TRUE(recent_->load(*db_).ok());
  exec("INSERT INTO data VALUES ('" + timeText(3) + "', 0, 0, 0, 0, '')");
  EXPECT_TRUE(writer.store({timeText(5), false, 0, 0, 0, ""}).ok());
  EXPECT_EQ(writer.waiting(), 0u);
  EXPECT_EQ(storedTimes(),
            (std::vector<std::string>{timeText(3), timeText(2), timeText(4), timeText(5)}));
  // The file that came is prepared as at start (its rows folded, the window loaded from it)
  // before the samples go in.
  const std::vector<std::string> logged = lines();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), std::string(kInsertFailure) +
                               " constraint failed: UNIQUE constraint failed: data.time_index "
                               "(1555)\n");
  for (size_t i = 0; i + 1 < logged.size(); ++i) EXPECT_EQ(logged[i].rfind("[INFO] ", 0), 0u);
  EXPECT_EQ(recentTimes(),
            (std::vector<std::string>{timeText(2), timeText(3), timeText(4), timeText(5)}));
  // The refusal was a waiting sample's: the store itself went through.
  EXPECT_EQ(counters_.stored, 3u);
  EXPECT_EQ(counters_.errors, 4u);
}

// The history file removed (with its journal files) or replaced while running: the next store
// logs it once, closes every connection on the old file (the test's own reader among them) and
// goes on in the file now at the path, which is made ready as at start.
TEST_F(SamplerRunTest, AHistoryFileRemovedOrReplacedIsTakenUp) {
  const std::string path = dir_ + "/history.db";
  ASSERT_TRUE(writer_->store({timeText(1), true, 20, 1, 20, "a"}).ok());
  ASSERT_EQ(storedTimes(), std::vector<std::string>{timeText(1)});
  clearLines();
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix);
  ASSERT_TRUE(writer_->store({timeText(2), true, 20, 1, 20, "a"}).ok());
  EXPECT_EQ(lines().front(), "[ERROR] The history file " + path +
                                 " was removed while running: a new one is made in its place, "
                                 "and the samples go on in it\n");
  EXPECT_EQ(storedTimes(), std::vector<std::string>{timeText(2)});
  EXPECT_EQ(recentTimes(), std::vector<std::string>{timeText(2)});
  ASSERT_TRUE(writer_->store({timeText(3), true, 20, 1, 20, "a"}).ok());
  EXPECT_EQ(lines().size(), 1u);  // one line, not one per store

  // Another history moved into its place, with rows that no rollup holds yet.
  {
    store::Database other = store::Database::open(dir_ + "/other.db").value();
    ASSERT_TRUE(store::createTable(other).ok());
    Result<store::Database::Lease> lease = other.lend();
    ASSERT_EQ(sqlite3_exec(lease.value().get(),
                           ("DROP TABLE rollup_minute; INSERT INTO data VALUES ('" + timeText(10) +
                            "', 1, 19, 2, 20, 'a,b'), ('" + timeText(11) + "', 1, 18, 2, 20, 'a,b')")
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  std::filesystem::rename(dir_ + "/other.db", path);
  clearLines();
  ASSERT_TRUE(writer_->store({timeText(12), true, 20, 1, 20, "a"}).ok());
  EXPECT_EQ(lines().front(), "[ERROR] The history file " + path +
                                 " was replaced while running: the file now in its place is "
                                 "taken as the history, and the samples go on in it\n");
  EXPECT_EQ(storedTimes(), (std::vector<std::string>{timeText(10), timeText(11), timeText(12)}));
  EXPECT_EQ(recentTimes(), (std::vector<std::string>{timeText(10), timeText(11), timeText(12)}));
  Result<store::Database::Lease> lease = db_->lend();
  sqlite3_stmt* folded = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(lease.value().get(), "SELECT sum(samples) FROM rollup_minute", -1,
                               &folded, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(folded), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(folded, 0), 3);
  sqlite3_finalize(folded);
}

TEST_F(SamplerRunTest, AnExclusiveLockLongerThanTheBusyTimeoutLosesNoSample) {
  ASSERT_TRUE(useWriteAheadLog(*db_).ok());
  store::Database other = store::Database::open(dir_ + "/history.db").value();
  Result<store::Database::Lease> lock = other.lend();
  ASSERT_EQ(sqlite3_exec(lock.value().get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
            SQLITE_OK);
  run(*writer_);  // offline: waits out the busy timeout, and the sample waits
  EXPECT_EQ(writer_->waiting(), 1u);
  ASSERT_EQ(sqlite3_exec(lock.value().get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  run(*writer_);

  const std::vector<std::string> times = storedTimes();
  ASSERT_EQ(times.size(), 2u);
  EXPECT_LT(times[0], times[1]);  // the busy timeout lies between the two runs
  EXPECT_EQ(recentTimes(), times);
  const std::vector<std::string> logged = lines();
  EXPECT_EQ(std::count(logged.begin(), logged.end(),
                       std::string(kInsertFailure) + " database is locked (5) (SQLITE_BUSY)\n"),
            1);
}

TEST_F(SamplerRunTest, OverlappingStoresStoreEachSampleOnce) {
  // Half of them while the file cannot be opened, the rest once it can.
  const std::string folder = dir_ + "/later";
  SampleWriter writer(writerOn(folder + "/history.db"), recent_, counters_);
  const auto storeFrom = [&writer](int first) {
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&writer, first, t] {
        for (int i = 0; i < 10; ++i) {
          (void)writer.store({timeText(first + t * 10 + i), true, 20, 1, 20, "a"});
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  };
  storeFrom(0);
  EXPECT_EQ(writer.waiting(), 40u);
  std::filesystem::create_directory(folder);
  db_ = std::make_unique<store::Database>(store::Database::open(folder + "/history.db").value());
  ASSERT_TRUE(store::createTable(*db_).ok());
  ASSERT_TRUE(recent_->load(*db_).ok());
  storeFrom(40);

  std::vector<std::string> times = storedTimes();
  std::sort(times.begin(), times.end());
  ASSERT_EQ(times.size(), 80u);
  for (int second = 0; second < 80; ++second) EXPECT_EQ(times[second], timeText(second));
  EXPECT_EQ(recentTimes(), times);
}

// Runs at chosen times: inside a maintenance window and while muted the offline alert is held
// back and the log says why; the first run after the window announces the outage.
TEST_F(SamplerRunTest, QuietTimesHoldBackTheAlertAndTheLogSaysWhy) {
  test::FixedZone zone("UTC0");
  config_.Warn.Maintenance = {config::parseMaintenanceWindow("03:00-03:15").value()};
  useConfig();
  const auto night = std::chrono::sys_days(std::chrono::year(2025) / 12 / 22) + 3h;
  clearLines();
  sampler_->run(*writer_, night + 5min);
  sampler_->run(*writer_, night + 5min + 10s);
  EXPECT_EQ(warnLevel(), WarnLevel::Normal);
  EXPECT_EQ(lines(),
            std::vector<std::string>{
                "[INFO] Held back the offline alert: maintenance window \"03:00-03:15\"\n"});
  sampler_->run(*writer_, night + 15min);
  EXPECT_EQ(warnLevel(), WarnLevel::Critical);
  ASSERT_EQ(messages(1).size(), 1u);
  EXPECT_EQ(messages()[0], alertMessage(Alert::Offline, 18, 0, "2025-12-22 03:15:00"));

  useConfig();
  ASSERT_TRUE(quiet_->mute(night + 2h).ok());
  clearLines();
  sampler_->run(*writer_, night + 1h);
  EXPECT_EQ(warnLevel(), WarnLevel::Normal);
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "[INFO] Held back the offline alert: muted until 2025-12-22 05:00:00\n"});
  EXPECT_EQ(messages().size(), 1u);
}

TEST_F(SamplerRunTest, WithTheRobotOffTheStateStillMoves) {
  config_.Warn.DingTalkBot.Enabled = false;
  useConfig();
  clearLines();
  run(*writer_);
  EXPECT_EQ(warnLevel(), WarnLevel::Critical);
  EXPECT_TRUE(robot_.requests().empty());
  EXPECT_TRUE(lines().empty());
}

}  // namespace
}  // namespace corvane::monitor
