#pragma once
// The status event texts the poller hands to its event sink, and the reading of the "list" and
// "tps" answers they are made from. Every text is one valid JSON object.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvane::rcon {

enum DataType : int {
  DataType_data_list = 0,
  DataType_data_tps = 1,
  DataType_connection_error = 2,
  DataType_connection_success = 3,
  DataType_execution_error = 4,
};

// What a list event carries.
struct PlayerData {
  int64_t OnlinePlayer = 0;
  int64_t MaxPlayer = 0;
  std::vector<std::string> PlayerList;  // never empty: no names read gives one empty name
};

// The three TPS averages (last 1, 5 and 15 minutes) as number texts.
using TpsNumbers = std::array<std::string, 3>;

// Reads a "list" answer; none when it lacks the two counts.
std::optional<PlayerData> readListAnswer(std::string_view answer);

// Reads a "tps" answer; none unless it holds exactly three colour-coded numbers.
std::optional<TpsNumbers> readTpsAnswer(std::string_view answer);

Result<std::string> listEvent(const PlayerData& players);
std::string tpsEvent(const TpsNumbers& numbers);
std::string connectionErrorEvent(std::string_view error);
std::string connectionSuccessEvent();
std::string executionErrorEvent(std::string_view error);
// An answer without what the poll looks for.
std::string bareExecutionErrorEvent();

}  // namespace corvane::rcon
