#include "monitor/notify/message.h"

#include <algorithm>
#include <charconv>

#include "common/joined.h"
#include "common/utf8.h"

namespace corvane::monitor {

std::string formatF2(double x) {
  char text[400];  // the largest double has 309 integer digits
  const auto result = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 2);
  return std::string(text, result.ptr);
}

std::string alertMessage(Alert alert, double threshold, double tps, std::string_view time,
                         std::string_view language) {
  const bool en = language == "en";
  std::string text;
  switch (alert) {
    case Alert::LowTps:
      text = en ? "[WARNING] Low TPS alert\nServer TPS is below the set value (" +
                      formatF2(threshold) + ")\nCurrent TPS: " + formatF2(tps)
                : "【警告】TPS过低报警\n服务器TPS低于设定值(" + formatF2(threshold) +
                      ")\n当前TPS：" + formatF2(tps);
      break;
    case Alert::Offline:
      text = en ? "[URGENT] Server offline\nMonitoring found the server offline, please see to it "
                  "as soon as possible"
                : "【紧急】服务器离线\n经监测，服务器已离线，请尽快处理";
      break;
    case Alert::TpsRecovery:
      text = en ? "[RECOVERED] Server TPS is back to normal" : "【恢复】服务器TPS恢复正常";
      break;
    case Alert::Lag:
      text = en ? "[WARNING] High MSPT alert\nServer MSPT is above the set value (" +
                      formatF2(threshold) + ")\nCurrent MSPT: " + formatF2(tps)
                : "【警告】MSPT过高报警\n服务器MSPT高于设定值(" + formatF2(threshold) +
                      ")\n当前MSPT：" + formatF2(tps);
      break;
    case Alert::LagRecovery:
      text = en ? "[RECOVERED] Server MSPT is back to normal" : "【恢复】服务器MSPT恢复正常";
      break;
    case Alert::OnlineRecovery:
      text = en ? "[RECOVERED] Server is back online" : "【恢复】服务器已恢复在线";
      break;
    case Alert::Startup:
      return en ? "[OK] Corvane monitoring is online" : "【成功】Corvane 监控已上线";
    case Alert::Test:
      text = en ? "[TEST] Corvane alert test message" : "【测试】Corvane 告警测试消息";
      break;
    case Alert::None:
      return {};
  }
  return text + (en ? "\nTime: " : "\n时间：") + std::string(time);
}

std::string reminderMessage(const notify::AlertFacts& f, std::string_view language) {
  const bool en = language == "en";
  const std::string lasted = notify::formatDuration(f.seconds, en ? "en" : "zh");
  std::string text;
  if (f.alert == Alert::Offline) {
    text =
        en ? "[ALERT] The server is still offline\nOffline for " + lasted + ", please look into it"
           : "【紧急】服务器仍处于离线状态\n服务器已离线 " + lasted + "，请尽快处理";
  } else if (f.alert == Alert::Lag) {
    text = en ? "[WARNING] MSPT is still high\nMSPT above the set value (" +
                    formatF2(f.msptThreshold) + ") for " + lasted + "\nCurrent MSPT: " +
                    formatF2(f.mspt)
              : "【警告】MSPT持续过高\n服务器MSPT高于设定值(" + formatF2(f.msptThreshold) +
                    ")已持续 " + lasted + "\n当前MSPT：" + formatF2(f.mspt);
  } else {
    text = en ? "[WARNING] TPS is still low\nTPS below the set value (" + formatF2(f.threshold) +
                    ") for " + lasted + "\nCurrent TPS: " + formatF2(f.tps)
              : "【警告】TPS持续过低\n服务器TPS低于设定值(" + formatF2(f.threshold) + ")已持续 " +
                    lasted + "\n当前TPS：" + formatF2(f.tps);
  }
  return text + (en ? "\nTime: " : "\n时间：") + f.time;
}

namespace {

// The alerts, as against recoveries and the other messages.
bool isAlert(Alert alert) {
  return alert == Alert::LowTps || alert == Alert::Offline || alert == Alert::Lag;
}

}  // namespace

std::string_view alertKind(Alert alert) {
  if (isAlert(alert)) return "异常告警";
  return alert == Alert::Test ? "测试消息" : "成功消息";
}

std::string_view kindText(Alert alert, std::string_view language) {
  if (language != "en") return alertKind(alert);
  if (isAlert(alert)) return "alert";
  return alert == Alert::Test ? "test" : "success";
}

std::string_view eventName(Alert alert) {
  switch (alert) {
    case Alert::LowTps:
      return "low_tps";
    case Alert::Offline:
      return "offline";
    case Alert::TpsRecovery:
      return "tps_recovery";
    case Alert::OnlineRecovery:
      return "online_recovery";
    case Alert::Lag:
      return "lag";
    case Alert::LagRecovery:
      return "lag_recovery";
    case Alert::Startup:
      return "startup";
    case Alert::Test:
      return "test";
    case Alert::None:
      break;
  }
  return "none";
}

namespace notify {

namespace {

std::string escaped(std::string_view text, const Wording& wording) {
  return wording.escape != nullptr ? wording.escape(text) : std::string(text);
}

// The first `count` characters of `text` (a character cut short counts as one).
std::string firstChars(std::string_view text, size_t count) {
  size_t at = 0;
  for (; count > 0 && at < text.size(); --count)
    at += std::max<size_t>(1, utf8::validSequenceLength(text.substr(at)));
  return std::string(text.substr(0, at));
}

// The server's name as `wording` has it: escaped, and cut to its character count with "…".
std::string serverText(std::string_view server, const Wording& wording) {
  const std::string cut = firstChars(server, wording.serverChars);
  return escaped(cut, wording) + (cut.size() < server.size() ? "…" : "");
}

// The names joined, the first `wording.shownPlayers` of them when not all are shown, and how many
// more there are.
std::string playersText(const AlertFacts& f, const Wording& wording, bool en) {
  if (f.players.empty()) return en ? "none" : "无";
  const size_t shown = std::min(wording.shownPlayers, f.players.size());
  std::vector<std::string> names;
  names.reserve(shown);
  for (size_t i = 0; i < shown; ++i) names.push_back(escaped(f.players[i], wording));
  std::string out = joined(names, en ? ", " : "、");
  if (shown == f.players.size()) return out;
  const std::string more = std::to_string(f.players.size() - shown);
  return out + (out.empty() ? "" : " ") +
         (en ? "… and " + more + " more" : "… 另有 " + more + " 人");
}

std::string tpsOrNone(const std::optional<double>& tps, std::string_view none) {
  return tps ? formatF2(*tps) : std::string(none);
}

// Title and lines in English.
void english(const AlertFacts& f, const std::string& server, const std::string& players,
             Message& m) {
  const std::string lasted = formatDuration(f.seconds, "en");
  const std::string since = f.since.value_or(f.time);
  switch (f.alert) {
    case Alert::LowTps:
      m.title = "[WARNING] " + server + (f.repeat ? ": TPS is still low" : ": TPS is low");
      m.lines = {"TPS " + formatF2(f.tps) + " below " + formatF2(f.threshold) + " since " + since +
                     " (" + lasted + ")",
                 "Players online (" + std::to_string(f.onlinePlayer) + "/" +
                     std::to_string(f.maxPlayer) + "): " + players};
      break;
    case Alert::Offline:
      m.title = "[ALERT] " + server + (f.repeat ? " is still offline" : " is offline");
      m.lines = {"Offline since " + since + " (" + lasted + ")",
                 "Last TPS: " + tpsOrNone(f.lastTps, "none")};
      break;
    case Alert::TpsRecovery:
      m.title = "[RECOVERED] " + server + ": TPS is back to normal";
      m.lines = {"TPS " + formatF2(f.tps) + " (recovers at " + formatF2(f.recoverAt) + ")",
                 "Below " + formatF2(f.threshold) + " for " + lasted + ", since " + since};
      break;
    case Alert::OnlineRecovery:
      m.title = "[RECOVERED] " + server + " is back online";
      m.lines = {"Outage lasted " + lasted + ", since " + since,
                 "TPS: " + tpsOrNone(f.lastTps, "none")};
      break;
    case Alert::Lag:
      m.title = "[WARNING] " + server + (f.repeat ? ": MSPT is still high" : ": MSPT is high");
      m.lines = {"MSPT " + formatF2(f.mspt) + " above " + formatF2(f.msptThreshold) + " since " +
                     since + " (" + lasted + ")",
                 "Players online (" + std::to_string(f.onlinePlayer) + "/" +
                     std::to_string(f.maxPlayer) + "): " + players};
      break;
    case Alert::LagRecovery:
      m.title = "[RECOVERED] " + server + ": MSPT is back to normal";
      m.lines = {"MSPT " + formatF2(f.mspt) + " (recovers at " + formatF2(f.msptRecoverAt) + ")",
                 "Above " + formatF2(f.msptThreshold) + " for " + lasted + ", since " + since};
      break;
    case Alert::Startup:
      m.title = "[OK] " + server + ": Corvane monitoring is online";
      break;
    case Alert::Test:
      m.title = "[TEST] " + server + ": a test message from Corvane";
      break;
    case Alert::None:
      break;
  }
  m.lines.push_back("Time: " + f.time);
}

// Title and lines in Chinese.
void chinese(const AlertFacts& f, const std::string& server, const std::string& players,
             Message& m) {
  const std::string lasted = formatDuration(f.seconds, "zh");
  const std::string since = f.since.value_or(f.time);
  switch (f.alert) {
    case Alert::LowTps:
      m.title = "【警告】" + server + (f.repeat ? " TPS仍过低" : " TPS过低");
      m.lines = {"TPS " + formatF2(f.tps) + " 低于设定值 " + formatF2(f.threshold) + "，自 " +
                     since + " 起（" + lasted + "）",
                 "在线玩家（" + std::to_string(f.onlinePlayer) + "/" + std::to_string(f.maxPlayer) +
                     "）：" + players};
      break;
    case Alert::Offline:
      m.title = "【紧急】" + server + (f.repeat ? " 仍离线" : " 离线");
      m.lines = {"自 " + since + " 起离线（" + lasted + "）",
                 "离线前TPS：" + tpsOrNone(f.lastTps, "无")};
      break;
    case Alert::TpsRecovery:
      m.title = "【恢复】" + server + " TPS恢复正常";
      m.lines = {"当前TPS " + formatF2(f.tps) + "（恢复值 " + formatF2(f.recoverAt) + "）",
                 "低于 " + formatF2(f.threshold) + " 持续 " + lasted + "，自 " + since + " 起"};
      break;
    case Alert::OnlineRecovery:
      m.title = "【恢复】" + server + " 已恢复在线";
      m.lines = {"离线持续 " + lasted + "，自 " + since + " 起",
                 "当前TPS：" + tpsOrNone(f.lastTps, "无")};
      break;
    case Alert::Lag:
      m.title = "【警告】" + server + (f.repeat ? " MSPT仍过高" : " MSPT过高");
      m.lines = {"MSPT " + formatF2(f.mspt) + " 高于设定值 " + formatF2(f.msptThreshold) + "，自 " +
                     since + " 起（" + lasted + "）",
                 "在线玩家（" + std::to_string(f.onlinePlayer) + "/" + std::to_string(f.maxPlayer) +
                     "）：" + players};
      break;
    case Alert::LagRecovery:
      m.title = "【恢复】" + server + " MSPT恢复正常";
      m.lines = {"当前MSPT " + formatF2(f.mspt) + "（恢复值 " + formatF2(f.msptRecoverAt) + "）",
                 "高于 " + formatF2(f.msptThreshold) + " 持续 " + lasted + "，自 " + since + " 起"};
      break;
    case Alert::Startup:
      m.title = "【成功】" + server + " Corvane 监控已上线";
      break;
    case Alert::Test:
      m.title = "【测试】" + server + " Corvane 告警测试消息";
      break;
    case Alert::None:
      break;
  }
  m.lines.push_back("时间：" + f.time);
}

// The short form: one alert text, its first line the title and the others the lines.
void classic(const AlertFacts& facts, Message& m) {
  m.text = facts.repeat
               ? reminderMessage(facts, m.language)
               : facts.alert == Alert::Lag
                   ? alertMessage(facts.alert, facts.msptThreshold, facts.mspt, facts.time,
                                  m.language)
                   : alertMessage(facts.alert, facts.threshold, facts.tps, facts.time, m.language);
  const size_t end = m.text.find('\n');
  m.title = m.text.substr(0, end);
  if (end != std::string::npos) {
    for (size_t at = end + 1, next; at <= m.text.size(); at = next + 1) {
      next = m.text.find('\n', at);
      if (next == std::string::npos) next = m.text.size();
      m.lines.push_back(m.text.substr(at, next - at));
    }
  }
}

// The long form: a title and lines in the message's language, the text joining them.
void detailed(const AlertFacts& facts, const Wording& wording, Message& m) {
  const bool en = m.language == "en";
  m.detailed = true;
  const std::string server = !facts.server.empty() ? serverText(facts.server, wording)
                             : en                  ? "the server"
                                                   : "服务器";
  const std::string players = playersText(facts, wording, en);
  if (en) {
    english(facts, server, players, m);
  } else {
    chinese(facts, server, players, m);
  }
  m.text = m.title;
  for (const std::string& line : m.lines) m.text += "\n" + line;
}

}  // namespace

std::string formatDuration(int64_t seconds, std::string_view language) {
  const bool en = language == "en";
  const int64_t h = seconds / 3600;
  const int64_t min = seconds % 3600 / 60;
  const int64_t s = seconds % 60;
  auto part = [en](int64_t n, const char* enUnit, const char* zhUnit) {
    return std::to_string(n) + " " + (en ? enUnit : zhUnit);
  };
  if (h > 0) return part(h, "h", "小时") + " " + part(min, "min", "分");
  if (min > 0) return part(min, "min", "分") + " " + part(s, "s", "秒");
  return part(s, "s", "秒");
}

Message compose(AlertFacts facts, std::string_view style, std::string_view language,
                const Wording& wording) {
  Message m;
  m.kind = std::string(alertKind(facts.alert));
  m.language = language == "en" ? "en" : "zh";
  if (style != "detailed") {
    classic(facts, m);
  } else {
    detailed(facts, wording, m);
  }
  m.facts = std::move(facts);
  return m;
}

Message reworded(const Message& message, const Wording& wording) {
  return compose(message.facts, message.detailed ? "detailed" : "classic", message.language,
                 wording);
}

std::string markdown(const Message& message, std::string_view bold, std::string_view lineBreak) {
  std::string out = std::string(bold) + message.title + std::string(bold);
  for (const std::string& line : message.lines) out += std::string(lineBreak) + line;
  return out;
}

}  // namespace notify
}  // namespace corvane::monitor
