#pragma once
// The status event texts the poller hands to its event sink, and their types, which the event
// intake reads. Every text is one valid JSON object, in one form but for the TPS event:
//   {"type": N}                an event without data
//   {"type": N, "data": DATA}  DATA written by json::Writer with standard escaping: a string, or an
//                              object (the list's indented, the others compact)
// The TPS event (type 1) keeps the tab-indented layout it has always had, written as its literal
// pieces with the three number texts as the server wrote them.
// Types 0 to 4 are the events a Paper-style server has always produced; the later types carry what
// other kinds of server tell.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "rcon/tps_sources.h"

namespace corvane::rcon {

// The names the types have always had, kept as they are written.
enum DataType : int {
  DataType_data_list = 0,
  DataType_data_tps = 1,
  DataType_connection_error = 2,
  DataType_connection_success = 3,
  DataType_execution_error = 4,
  DataType_data_tick_times = 5,  // TPS and MSPT worked out from tick times
  DataType_tps_unknown = 6,      // the server offers no TPS: players only
};

// What a list event carries.
struct PlayerData {
  int64_t OnlinePlayer = 0;
  int64_t MaxPlayer = 0;
  std::vector<std::string> PlayerList;  // never empty: no names read gives one empty name
};

// {"type": 0, "data": {"online_player":…,"max_player":…,"player_list":[…]}}, indented.
Result<std::string> listEvent(const PlayerData& players);
// {"type": 1, "data": {"l1m":…,"l5m":…,"l15m":…}}, each number as the server printed it (leading
// zeros aside, which JSON does not allow).
std::string tpsEvent(const TpsNumbers& numbers);
// {"type": 5, "data": {"tps":…,"mspt":…}}; fails only for a number that is not finite.
Result<std::string> tickTimesEvent(const TickTimes& times);
// {"type": 6}
std::string tpsUnknownEvent();
// {"type": 2, "data": "Error connecting to RCON server: <error>"}
std::string connectionErrorEvent(std::string_view error);
// {"type": 3}
std::string connectionSuccessEvent();
// {"type": 4, "data": "Error executing command: <error>"}
std::string executionErrorEvent(std::string_view error);
// {"type": 4}: an answer without what the poll looks for.
std::string bareExecutionErrorEvent();

}  // namespace corvane::rcon
