#include "monitor/notify/message.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::monitor::notify {
namespace {

AlertFacts factsOf(Alert alert) {
  AlertFacts f;
  f.alert = alert;
  f.time = "2026-12-21 13:01:09";
  f.server = "Survival";
  f.threshold = 15;
  f.recoverAt = 17;
  f.tps = 12.5;
  f.lastTps = 19.96;
  f.since = "2026-12-21 13:00:19";
  f.seconds = 50;
  f.onlinePlayer = 2;
  f.maxPlayer = 20;
  f.players = {"alex", "steve"};
  return f;
}

TEST(ComposeDetailed, NamesTheServerAndSaysSinceWhenInBothLanguages) {
  const struct {
    Alert alert;
    const char* language;
    const char* text;
  } cases[] = {
      {Alert::LowTps, "en",
       "[WARNING] Survival: TPS is low\n"
       "TPS 12.50 below 15.00 since 2026-12-21 13:00:19 (50 s)\n"
       "Players online (2/20): alex, steve\n"
       "Time: 2026-12-21 13:01:09"},
      {Alert::LowTps, "zh",
       "【警告】Survival TPS过低\n"
       "TPS 12.50 低于设定值 15.00，自 2026-12-21 13:00:19 起（50 秒）\n"
       "在线玩家（2/20）：alex、steve\n"
       "时间：2026-12-21 13:01:09"},
      {Alert::Offline, "en",
       "[ALERT] Survival is offline\n"
       "Offline since 2026-12-21 13:00:19 (50 s)\n"
       "Last TPS: 19.96\n"
       "Time: 2026-12-21 13:01:09"},
      {Alert::Offline, "zh",
       "【紧急】Survival 离线\n"
       "自 2026-12-21 13:00:19 起离线（50 秒）\n"
       "离线前TPS：19.96\n"
       "时间：2026-12-21 13:01:09"},
      {Alert::TpsRecovery, "en",
       "[RECOVERED] Survival: TPS is back to normal\n"
       "TPS 12.50 (recovers at 17.00)\n"
       "Below 15.00 for 50 s, since 2026-12-21 13:00:19\n"
       "Time: 2026-12-21 13:01:09"},
      {Alert::TpsRecovery, "zh",
       "【恢复】Survival TPS恢复正常\n"
       "当前TPS 12.50（恢复值 17.00）\n"
       "低于 15.00 持续 50 秒，自 2026-12-21 13:00:19 起\n"
       "时间：2026-12-21 13:01:09"},
      {Alert::OnlineRecovery, "en",
       "[RECOVERED] Survival is back online\n"
       "Outage lasted 50 s, since 2026-12-21 13:00:19\n"
       "TPS: 19.96\n"
       "Time: 2026-12-21 13:01:09"},
      {Alert::OnlineRecovery, "zh",
       "【恢复】Survival 已恢复在线\n"
       "离线持续 50 秒，自 2026-12-21 13:00:19 起\n"
       "当前TPS：19.96\n"
       "时间：2026-12-21 13:01:09"},
      {Alert::Startup, "en",
       "[OK] Survival: Corvane monitoring is online\nTime: 2026-12-21 13:01:09"},
      {Alert::Test, "zh", "【测试】Survival Corvane 告警测试消息\n时间：2026-12-21 13:01:09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Message m = compose(factsOf(c.alert), "detailed", c.language);
    EXPECT_TRUE(m.detailed);
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.text.substr(0, m.text.find('\n')), m.title);
  }
}

TEST(ComposeDetailed, WhatIsMissingIsSaid) {
  AlertFacts f = factsOf(Alert::Offline);
  f.server.clear();
  f.lastTps.reset();
  EXPECT_EQ(compose(f, "detailed", "en").title, "[ALERT] the server is offline");
  EXPECT_EQ(compose(f, "detailed", "en").lines[1], "Last TPS: none");
  EXPECT_EQ(compose(f, "detailed", "zh").title, "【紧急】服务器 离线");
  f = factsOf(Alert::LowTps);
  f.players.clear();
  EXPECT_EQ(compose(f, "detailed", "en").lines[1], "Players online (2/20): none");
}

// The classic style is the original text, whatever the facts hold beside it; in English a close
// translation of it.
TEST(ComposeClassic, IsTheOriginalTextOrItsTranslation) {
  const struct {
    Alert alert;
    const char* zh;
    const char* en;
  } cases[] = {
      {Alert::LowTps, "【警告】TPS过低报警\n服务器TPS低于设定值(15.00)\n当前TPS：12.50\n时间：T",
       "[WARNING] Low TPS alert\nServer TPS is below the set value (15.00)\nCurrent TPS: "
       "12.50\nTime: T"},
      {Alert::Offline, "【紧急】服务器离线\n经监测，服务器已离线，请尽快处理\n时间：T",
       "[URGENT] Server offline\nMonitoring found the server offline, please see to it as soon "
       "as possible\nTime: T"},
      {Alert::TpsRecovery, "【恢复】服务器TPS恢复正常\n时间：T",
       "[RECOVERED] Server TPS is back to normal\nTime: T"},
      {Alert::OnlineRecovery, "【恢复】服务器已恢复在线\n时间：T",
       "[RECOVERED] Server is back online\nTime: T"},
      {Alert::Test, "【测试】Corvane 告警测试消息\n时间：T",
       "[TEST] Corvane alert test message\nTime: T"},
      {Alert::Startup, "【成功】Corvane 监控已上线", "[OK] Corvane monitoring is online"},
  };
  for (const auto& c : cases) {
    AlertFacts f = factsOf(c.alert);
    f.time = "T";
    for (const char* language : {"zh", "en"}) {
      const Message m = compose(f, "classic", language);
      EXPECT_FALSE(m.detailed);
      EXPECT_EQ(m.text, language == std::string("zh") ? c.zh : c.en);
      EXPECT_EQ(m.kind, alertKind(c.alert));
    }
    EXPECT_EQ(compose(f, "classic", "fr").text, c.zh);  // anything else is the default
  }
  EXPECT_EQ(compose(factsOf(Alert::Startup), "classic", "zh").text, "【成功】Corvane 监控已上线");
  EXPECT_EQ(compose(factsOf(Alert::Startup), "classic", "zh").kind, "成功消息");
}

// A list shortened to fit names the first players and how many more there are.
TEST(ComposeDetailed, AShortenedListSaysHowManyMore) {
  AlertFacts f = factsOf(Alert::LowTps);
  f.players = {"a", "b", "c", "d"};
  EXPECT_EQ(compose(f, "detailed", "en", {.shownPlayers = 2}).lines[1],
            "Players online (2/20): a, b … and 2 more");
  EXPECT_EQ(compose(f, "detailed", "zh", {.shownPlayers = 2}).lines[1],
            "在线玩家（2/20）：a、b … 另有 2 人");
  EXPECT_EQ(compose(f, "detailed", "en", {.shownPlayers = 0}).lines[1],
            "Players online (2/20): … and 4 more");
  f.server = "服务器Survival";
  EXPECT_EQ(compose(f, "detailed", "zh", {.serverChars = 2}).title, "【警告】服务… TPS过低");
}

TEST(FormatDuration, SecondsMinutesHours) {
  const struct {
    int64_t seconds;
    const char* en;
    const char* zh;
  } cases[] = {
      {0, "0 s", "0 秒"},
      {40, "40 s", "40 秒"},
      {125, "2 min 5 s", "2 分 5 秒"},
      {3720, "1 h 2 min", "1 小时 2 分"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDuration(c.seconds, "en"), c.en);
    EXPECT_EQ(formatDuration(c.seconds, "zh"), c.zh);
  }
}

}  // namespace
}  // namespace corvane::monitor::notify

namespace corvane::monitor::notify {
namespace {

// A reminder says that the condition still lasts and for how long, in both styles and languages;
// the first alert keeps its own text.
TEST(ComposeReminder, SaysHowLongTheConditionHasLasted) {
  const struct {
    Alert alert;
    const char* style;
    const char* language;
    const char* text;
  } cases[] = {
      {Alert::Offline, "classic", "zh",
       "【紧急】服务器仍处于离线状态\n服务器已离线 1 小时 2 分，请尽快处理\n时间：2026-12-21 "
       "13:01:09"},
      {Alert::Offline, "classic", "en",
       "[ALERT] The server is still offline\nOffline for 1 h 2 min, please look into it\n"
       "Time: 2026-12-21 13:01:09"},
      {Alert::LowTps, "classic", "zh",
       "【警告】TPS持续过低\n服务器TPS低于设定值(15.00)已持续 1 小时 2 分\n当前TPS：12.50\n"
       "时间：2026-12-21 13:01:09"},
      {Alert::LowTps, "classic", "en",
       "[WARNING] TPS is still low\nTPS below the set value (15.00) for 1 h 2 min\n"
       "Current TPS: 12.50\nTime: 2026-12-21 13:01:09"},
      {Alert::Offline, "detailed", "en",
       "[ALERT] Survival is still offline\nOffline since 2026-12-21 11:59:09 (1 h 2 min)\n"
       "Last TPS: 19.96\nTime: 2026-12-21 13:01:09"},
      {Alert::Offline, "detailed", "zh",
       "【紧急】Survival 仍离线\n自 2026-12-21 11:59:09 起离线（1 小时 2 分）\n离线前TPS：19.96\n"
       "时间：2026-12-21 13:01:09"},
      {Alert::LowTps, "detailed", "en",
       "[WARNING] Survival: TPS is still low\n"
       "TPS 12.50 below 15.00 since 2026-12-21 11:59:09 (1 h 2 min)\n"
       "Players online (2/20): alex, steve\nTime: 2026-12-21 13:01:09"},
      {Alert::LowTps, "detailed", "zh",
       "【警告】Survival TPS仍过低\nTPS 12.50 低于设定值 15.00，自 2026-12-21 11:59:09 起（1 小时 "
       "2 "
       "分）\n在线玩家（2/20）：alex、steve\n时间：2026-12-21 13:01:09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AlertFacts f = factsOf(c.alert);
    f.repeat = true;
    f.since = "2026-12-21 11:59:09";
    f.seconds = 3720;
    const Message m = compose(f, c.style, c.language);
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.kind, "异常告警");
    EXPECT_EQ(m.text.substr(0, m.text.find('\n')), m.title);
    // Without repeat, the first alert's text.
    f.repeat = false;
    EXPECT_NE(compose(f, c.style, c.language).text, c.text);
  }
}

}  // namespace
}  // namespace corvane::monitor::notify
