#pragma once
// Where the TPS comes from. Servers of this kind offer one of several console commands for it, or
// none; a connection starts with "tps" and, while the server answers with its unknown-command
// reply, moves on to the next source at the next poll:
//   tps           Paper, Purpur, Spigot: three averages in the "§x" form
//   tick query    vanilla, Fabric and Quilt from 1.20.3: TPS from the tick rate and tick time
//   neoforge tps  NeoForge: the "Overall" line
//   forge tps     Forge: the "Overall" line
//   none          players only, TPS unknown

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::rcon {

enum class TpsSource { Tps, TickQuery, NeoForgeTps, ForgeTps, None };

// The console command of a source; empty for none.
std::string_view commandOf(TpsSource source);

// The source in an operator's words, as the log line names it.
std::string_view nameOf(TpsSource source);

// The source after `source` in the order above; none stays none.
TpsSource nextSource(TpsSource source);

// Whether an answer is a server's reply to a command it does not have.
bool isUnknownCommandReply(std::string_view answer);

// The three averages (last 1, 5 and 15 minutes) as the "tps" answer prints them.
using TpsNumbers = std::array<std::string, 3>;

// A TPS worked out from tick times, and the mean time per tick in milliseconds (MSPT). All are
// finite and not negative.
struct TickTimes {
  double tps = 0;
  double mspt = 0;
  // The P50, P95 and P99 of the tick times, where the answer prints them ("tick query").
  std::optional<std::array<double, 3>> percentiles = std::nullopt;
  bool operator==(const TickTimes&) const = default;
};

using TpsReading = std::variant<TpsNumbers, TickTimes>;

// One answer of `source`'s command; none when no form of that source reads it.
std::optional<TpsReading> readTpsReading(TpsSource source, std::string_view answer);

// The tick times of one window of Paper's "mspt", in milliseconds: finite and not negative.
struct TickWindow {
  double avg = 0;
  double min = 0;
  double max = 0;
  bool operator==(const TickWindow&) const = default;
};

// What Paper and its forks answer to "mspt": the windows of the last 5 s, 10 s and 1 min, in that
// order, with their names as the metrics label them.
using MsptWindows = std::array<TickWindow, 3>;
inline constexpr std::array<std::string_view, 3> kMsptWindowNames = {"5s", "10s", "1m"};

// The command of the tick-time reading sent after "tps" where rcon.mspt is set.
inline constexpr std::string_view kMsptCommand = "mspt";

// One "mspt" answer; none when it does not hold all three windows in Paper's form.
std::optional<MsptWindows> readMsptAnswer(std::string_view answer);

// Each source's reader alone.
std::optional<TpsNumbers> readTpsAnswer(std::string_view answer);
std::optional<TickTimes> readTickQueryAnswer(std::string_view answer);
std::optional<TickTimes> readForgeTpsAnswer(std::string_view answer);

}  // namespace corvane::rcon
