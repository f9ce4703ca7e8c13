#include "rcon/events.h"

#include "common/json.h"

namespace corvane::rcon {
namespace {

std::string envelope(DataType type) { return "{\"type\": " + std::to_string(type) + "}"; }

// The data comes from a writer, whose failure (a number that is not finite) is the event's.
Result<std::string> envelope(DataType type, json::Writer& data) {
  auto text = data.finish();
  if (!text) return text.error();
  return "{\"type\": " + std::to_string(type) + ", \"data\": " + text.value() + "}";
}

std::string errorEvent(DataType type, std::string_view prefix, std::string_view error) {
  json::Writer data(json::Escaping::Standard);
  data.string(std::string(prefix).append(error));
  // A string alone cannot make the writer fail.
  return envelope(type, data).value();
}

// JSON allows no leading zeros: "007.5" is written 7.5, "00" is written 0. Otherwise the number
// text stays as the server wrote it.
std::string_view jsonNumber(std::string_view number) {
  size_t zeros = 0;
  while (zeros + 1 < number.size() && number[zeros] == '0' && number[zeros + 1] != '.') ++zeros;
  return number.substr(zeros);
}

}  // namespace

Result<std::string> listEvent(const PlayerData& players) {
  json::Writer data(json::Escaping::Standard, json::Layout::Indented);
  data.beginObject();
  data.key("online_player").integer(players.OnlinePlayer);
  data.key("max_player").integer(players.MaxPlayer);
  data.key("player_list").beginArray();
  for (const auto& name : players.PlayerList) data.string(name);
  data.endArray().endObject();
  return envelope(DataType_data_list, data);
}

// The TPS event keeps the layout it has always had, tabs and all, written as its literal pieces:
// the one event text not in the envelope's form.
std::string tpsEvent(const TpsNumbers& numbers) {
  return "{\n\t\t\t\t\t\"type\": " + std::to_string(DataType_data_tps) +
         ",\n\t\t\t\t\t\"data\": {\n\t\t\t\t\t\t\"l1m\": " + std::string(jsonNumber(numbers[0])) +
         ",\n\t\t\t\t\t\t\"l5m\": " + std::string(jsonNumber(numbers[1])) +
         ",\n\t\t\t\t\t\t\"l15m\": " + std::string(jsonNumber(numbers[2])) +
         "\n\t\t\t\t\t}\n\t\t\t\t}";
}

Result<std::string> tickTimesEvent(const TickTimes& times) {
  json::Writer data(json::Escaping::Standard);
  data.beginObject().key("tps").number(times.tps).key("mspt").number(times.mspt).endObject();
  return envelope(DataType_data_tick_times, data);
}

std::string tpsUnknownEvent() { return envelope(DataType_tps_unknown); }

std::string connectionErrorEvent(std::string_view error) {
  return errorEvent(DataType_connection_error, "Error connecting to RCON server: ", error);
}

std::string connectionSuccessEvent() { return envelope(DataType_connection_success); }

std::string executionErrorEvent(std::string_view error) {
  return errorEvent(DataType_execution_error, "Error executing command: ", error);
}

std::string bareExecutionErrorEvent() { return envelope(DataType_execution_error); }

}  // namespace corvane::rcon
