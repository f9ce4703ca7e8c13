#pragma once
// What an alert says: the facts the sampler knows when it takes a transition, and the texts made
// of them in the two styles. Classic texts are the system's original ones, byte for byte;
// detailed texts name the server, say since when, and how long it lasted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::monitor {

// What a transition announces, and the two messages that are no transition.
enum class Alert {
  None,
  LowTps,
  Offline,
  TpsRecovery,
  OnlineRecovery,
  Startup,
  Test,
  Lag,          // the lag rule (warn.enabledType.lag): MSPT above its threshold
  LagRecovery,
};

namespace notify {
struct AlertFacts;
}  // namespace notify

// The classic message text of `alert` at the run's `time`, in Chinese (the original texts) or
// English ("en"). The Chinese start-up announcement carries no time. For the lag alert the two
// numbers are the MSPT threshold and the MSPT.
std::string alertMessage(Alert alert, double threshold, double tps, std::string_view time,
                         std::string_view language = "zh");

// The classic text of a reminder that an offline, low-TPS or lag alert still lasts, in `language`.
std::string reminderMessage(const notify::AlertFacts& facts, std::string_view language);

// The message kind: "异常告警" for the alerts, "测试消息" for the test, "成功消息" otherwise.
std::string_view alertKind(Alert alert);

// The kind as the delivery log lines of warn.channels show it: alertKind in Chinese, "alert",
// "test" or "success" in English.
std::string_view kindText(Alert alert, std::string_view language);

// The stable ASCII name of `alert` where a machine reads it (the webhook's "event", the metric's
// label): "offline", "online_recovery", "low_tps", "tps_recovery", "lag", "lag_recovery",
// "startup", "test".
std::string_view eventName(Alert alert);

// `x` with exactly two decimals, correctly rounded from its exact value, ties to even.
std::string formatF2(double x);

namespace notify {

struct AlertFacts {
  Alert alert = Alert::None;
  std::string time;               // the storage time text of the run
  std::string server;             // server_info.name
  double threshold = 0;           // the low-TPS threshold
  double recoverAt = 0;           // the TPS at or above which a low-TPS alert recovers
  double tps = 0;                 // the run's TPS as the live status holds it (0 without a reading)
  std::optional<double> lastTps;  // the latest reading, kept over an outage
  std::optional<std::string> since;  // when the condition began (storage time text)
  int64_t seconds = 0;               // how long it had lasted by this run
  int64_t onlinePlayer = 0;
  int64_t maxPlayer = 0;
  std::vector<std::string> players;
  // A reminder of an alert whose condition still lasts (warn.repeatEvery): `seconds` says how
  // long so far.
  bool repeat = false;
  // The lag rule's: its threshold and recovery value, and the run's MSPT (0 without a reading).
  double msptThreshold = 0;
  double msptRecoverAt = 0;
  double mspt = 0;
  bool operator==(const AlertFacts&) const = default;
};

struct Message {
  AlertFacts facts;
  std::string kind;                // "异常告警", "成功消息" or "测试消息"
  bool detailed = false;           // a channel with a Markdown or card form uses it
  std::string language;            // "zh" or "en"
  std::string title;               // the first line
  std::vector<std::string> lines;  // the lines after it
  std::string text;                // the whole message as plain text, title first
};

// A channel's escaping of the names in a message (the server's and the players'), or none.
using Escape = std::string (*)(std::string_view);

// How a channel words the names of a message.
struct Wording {
  Escape escape = nullptr;
  // The players named before "… and N more" ("… 另有 N 人"); every one by default.
  size_t shownPlayers = SIZE_MAX;
  // The server's name cut to this many characters and "…"; whole by default.
  size_t serverChars = SIZE_MAX;
};

// The message of `facts` in `style` ("classic" or "detailed") and `language` ("zh" or "en").
Message compose(AlertFacts facts, std::string_view style, std::string_view language,
                const Wording& wording = {});

// `message` composed again from its facts with `wording`.
Message reworded(const Message& message, const Wording& wording);

// `seconds` as "40 s", "2 min 5 s", "1 h 2 min" (en) or "40 秒", "2 分 5 秒", "1 小时 2 分" (zh).
std::string formatDuration(int64_t seconds, std::string_view language);

// The title and the lines in Markdown: the title set in `bold`, one line per paragraph.
std::string markdown(const Message& message, std::string_view bold = "**",
                     std::string_view lineBreak = "\n\n");

}  // namespace notify
}  // namespace corvane::monitor
