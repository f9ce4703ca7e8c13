#pragma once
// The status events the poller hands to its event sink, which the event intake applies, and
// their texts. An event is a typed record; its text is how the system has always written it,
// one valid JSON object, in one form but for the TPS event:
//   {"type": N}                an event without data
//   {"type": N, "data": DATA}  DATA written by json::Writer with standard escaping: a string, or an
//                              object (the list's indented, the others compact)
// The TPS event (type 1) keeps the tab-indented layout it has always had, written as its literal
// pieces with the three number texts as the server wrote them.
// Types 0 to 4 are the events a Paper-style server has always produced; the later types carry what
// other kinds of server tell.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"
#include "rcon/tps_sources.h"

namespace corvane::rcon {

// The event types, with the numbers their texts carry.
enum class DataType : int {
  DataList = 0,
  DataTps = 1,
  ConnectionError = 2,
  ConnectionSuccess = 3,
  ExecutionError = 4,
  DataTickTimes = 5,  // TPS and MSPT worked out from tick times
  TpsUnknown = 6,     // the server offers no TPS: players only
  DataMspt = 7,       // Paper's "mspt" windows, or none read in this poll
};

// What a "list" answer says.
struct PlayerData {
  int64_t onlinePlayer = 0;
  int64_t maxPlayer = 0;
  std::vector<std::string> playerList;  // never empty: no names read gives one empty name
  bool operator==(const PlayerData&) const = default;
};

// Player counts and names, from "list". The names are valid UTF-8 (see listRead).
struct ListRead {
  static constexpr DataType kType = DataType::DataList;
  PlayerData players;
  bool operator==(const ListRead&) const = default;
};

// The three averages of the "tps" command, as the server printed them (digits, and a point with
// more digits; readTpsAnswer gives no other).
struct TpsRead {
  static constexpr DataType kType = DataType::DataTps;
  TpsNumbers numbers;
  // The average of the last minute, the one the status holds.
  [[nodiscard]] double lastMinute() const;
  bool operator==(const TpsRead&) const = default;
};

struct TickTimesRead {
  static constexpr DataType kType = DataType::DataTickTimes;
  TickTimes times;
  bool operator==(const TickTimesRead&) const = default;
};

// The answer to "mspt" after "tps" (rcon.mspt): its windows, or none when this poll's answer did
// not read, so that no earlier reading stands for it.
struct MsptRead {
  static constexpr DataType kType = DataType::DataMspt;
  std::optional<MsptWindows> windows;
  bool operator==(const MsptRead&) const = default;
};

struct TpsUnknown {
  static constexpr DataType kType = DataType::TpsUnknown;
  bool operator==(const TpsUnknown&) const = default;
};

struct Connected {
  static constexpr DataType kType = DataType::ConnectionSuccess;
  bool operator==(const Connected&) const = default;
};

// A connection attempt failed (connect or login).
struct ConnectionError {
  static constexpr DataType kType = DataType::ConnectionError;
  std::string error;
  bool operator==(const ConnectionError&) const = default;
};

// A command failed (with its error), or its answer did not hold what the poll looks for (none).
struct ExecutionError {
  static constexpr DataType kType = DataType::ExecutionError;
  std::optional<std::string> error;
  bool operator==(const ExecutionError&) const = default;
};

using StatusEvent = std::variant<ListRead, TpsRead, TickTimesRead, MsptRead, TpsUnknown, Connected,
                                 ConnectionError, ExecutionError>;

// The list event of `players`, each byte of a name that is not part of valid UTF-8 replaced by
// U+FFFD, as the list's text has always written it.
ListRead listRead(PlayerData players);

// The event's text:
//   list          {"type": 0, "data": {"online_player":…,"max_player":…,"player_list":[…]}},
//                 indented
//   TPS           {"type": 1, "data": {"l1m":…,"l5m":…,"l15m":…}}, each number as the server
//                 printed it (leading zeros aside, which JSON does not allow)
//   tick times    {"type": 5, "data": {"tps":…,"mspt":…}}
//   mspt          {"type": 7, "data": {"5s":{"avg":…,"min":…,"max":…},"10s":…,"1m":…}}, or
//                 {"type": 7} for an answer that did not read
//   TPS unknown   {"type": 6}
//   connected     {"type": 3}
//   connection    {"type": 2, "data": "Error connecting to RCON server: <error>"}
//   execution     {"type": 4, "data": "Error executing command: <error>"}, or {"type": 4}
// Fails only for tick times that are not finite.
Result<std::string> eventText(const StatusEvent& event);

}  // namespace corvane::rcon
