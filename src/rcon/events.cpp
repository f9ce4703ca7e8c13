#include "rcon/events.h"

#include <string_view>

#include "common/json.h"
#include "common/utf8.h"
#include "rcon/answer_text.h"

namespace corvane::rcon {
namespace {

std::string typeText(DataType type) { return std::to_string(static_cast<int>(type)); }

std::string envelope(DataType type) { return "{\"type\": " + typeText(type) + "}"; }

// The data comes from a writer, whose failure (a number that is not finite) is the event's.
Result<std::string> envelope(DataType type, json::Writer& data) {
  auto text = data.finish();
  if (!text) return text.error();
  return "{\"type\": " + typeText(type) + ", \"data\": " + text.value() + "}";
}

std::string errorText(DataType type, std::string_view prefix, std::string_view error) {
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

Result<std::string> textOf(const ListRead& event) {
  json::Writer data(json::Escaping::Standard, json::Layout::Indented);
  data.beginObject();
  data.key("online_player").integer(event.players.onlinePlayer);
  data.key("max_player").integer(event.players.maxPlayer);
  data.key("player_list").beginArray();
  for (const auto& name : event.players.playerList) data.string(name);
  data.endArray().endObject();
  return envelope(ListRead::kType, data);
}

// The TPS event keeps the layout it has always had, tabs and all, written as its literal pieces:
// the one event text not in the envelope's form.
Result<std::string> textOf(const TpsRead& event) {
  const TpsNumbers& numbers = event.numbers;
  return "{\n\t\t\t\t\t\"type\": " + typeText(TpsRead::kType) +
         ",\n\t\t\t\t\t\"data\": {\n\t\t\t\t\t\t\"l1m\": " + std::string(jsonNumber(numbers[0])) +
         ",\n\t\t\t\t\t\t\"l5m\": " + std::string(jsonNumber(numbers[1])) +
         ",\n\t\t\t\t\t\t\"l15m\": " + std::string(jsonNumber(numbers[2])) +
         "\n\t\t\t\t\t}\n\t\t\t\t}";
}

Result<std::string> textOf(const TickTimesRead& event) {
  json::Writer data(json::Escaping::Standard);
  data.beginObject().key("tps").number(event.times.tps).key("mspt").number(event.times.mspt);
  data.endObject();
  return envelope(TickTimesRead::kType, data);
}

Result<std::string> textOf(const MsptRead& event) {
  if (!event.windows) return envelope(MsptRead::kType);
  json::Writer data(json::Escaping::Standard);
  data.beginObject();
  for (size_t i = 0; i < event.windows->size(); ++i) {
    const TickWindow& w = (*event.windows)[i];
    data.key(kMsptWindowNames[i]).beginObject();
    data.key("avg").number(w.avg).key("min").number(w.min).key("max").number(w.max);
    data.endObject();
  }
  data.endObject();
  return envelope(MsptRead::kType, data);
}

Result<std::string> textOf(const TpsUnknown&) { return envelope(TpsUnknown::kType); }

Result<std::string> textOf(const Connected&) { return envelope(Connected::kType); }

Result<std::string> textOf(const ConnectionError& event) {
  return errorText(ConnectionError::kType, "Error connecting to RCON server: ", event.error);
}

Result<std::string> textOf(const ExecutionError& event) {
  if (!event.error) return envelope(ExecutionError::kType);
  return errorText(ExecutionError::kType, "Error executing command: ", *event.error);
}

}  // namespace

double TpsRead::lastMinute() const { return readDecimal(numbers[0]).value_or(0); }

ListRead listRead(PlayerData players) {
  for (std::string& name : players.playerList) name = utf8::replaceInvalid(name);
  return {std::move(players)};
}

Result<std::string> eventText(const StatusEvent& event) {
  return std::visit([](const auto& e) { return textOf(e); }, event);
}

}  // namespace corvane::rcon
