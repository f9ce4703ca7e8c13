#include "rcon/events.h"

#include <re2/re2.h>

#include <charconv>
#include <limits>

#include "common/json.h"

namespace corvane::rcon {
namespace {

// Latin-1 mode matches byte by byte: a name with bytes that are not valid UTF-8 is still taken
// whole (the JSON writer replaces them), and "§" in the patterns stands for its two UTF-8 bytes.
RE2::Options latin1() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

const RE2& countsPattern() {
  static const RE2 re(R"((\d+) of a max of (\d+) players online)", latin1());
  return re;
}

const RE2& namesPattern() {
  static const RE2 re(R"(online: ([^:]+))", latin1());
  return re;
}

const RE2& tpsPattern() {
  static const RE2 re(R"(§[a-zA-Z](\d+\.\d+|\d+))", latin1());
  return re;
}

// A decimal count; one beyond the signed 64-bit range is taken as the largest.
int64_t readCount(std::string_view digits) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<int64_t>::max();
  return value;
}

std::vector<std::string> splitNames(std::string_view text) {
  std::vector<std::string> names;
  for (size_t at; (at = text.find(", ")) != std::string_view::npos;) {
    names.emplace_back(text.substr(0, at));
    text.remove_prefix(at + 2);
  }
  names.emplace_back(text);
  return names;
}

// JSON allows no leading zeros: "007.5" is written 7.5, "00" is written 0. Otherwise the number
// text stays as the server wrote it.
std::string jsonNumber(std::string_view number) {
  size_t zeros = 0;
  while (zeros + 1 < number.size() && number[zeros] == '0' && number[zeros + 1] != '.') ++zeros;
  return std::string(number.substr(zeros));
}

std::string errorEvent(char type, std::string_view prefix, std::string_view error) {
  return std::string("{\"type\": ") + type + ", \"data\": \"" + std::string(prefix) +
         json::escape(error, json::Escaping::Standard) + "\"}";
}

}  // namespace

std::optional<PlayerData> readListAnswer(std::string_view answer) {
  re2::StringPiece online, max;
  if (!RE2::PartialMatch(answer, countsPattern(), &online, &max)) return std::nullopt;
  PlayerData players;
  players.OnlinePlayer = readCount(online);
  players.MaxPlayer = readCount(max);
  re2::StringPiece names;
  RE2::PartialMatch(answer, namesPattern(), &names);  // no match leaves the names empty
  players.PlayerList = splitNames(names);
  return players;
}

std::optional<TpsNumbers> readTpsAnswer(std::string_view answer) {
  TpsNumbers numbers;
  size_t count = 0;
  re2::StringPiece rest(answer), number;
  while (RE2::FindAndConsume(&rest, tpsPattern(), &number)) {
    if (count == numbers.size()) return std::nullopt;  // four or more
    numbers[count++] = std::string(number);
  }
  if (count != numbers.size()) return std::nullopt;
  return numbers;
}

Result<std::string> listEvent(const PlayerData& players) {
  json::Writer w(json::Escaping::Standard, json::Layout::Indented);
  w.beginObject();
  w.key("online_player").integer(players.OnlinePlayer);
  w.key("max_player").integer(players.MaxPlayer);
  w.key("player_list").beginArray();
  for (const auto& name : players.PlayerList) w.string(name);
  w.endArray().endObject();
  auto data = w.finish();
  if (!data) return data.error();
  return "{\"type\": 0, \"data\": " + data.value() + "}";
}

std::string tpsEvent(const TpsNumbers& numbers) {
  return "{\n\t\t\t\t\t\"type\": 1,\n\t\t\t\t\t\"data\": {\n\t\t\t\t\t\t\"l1m\": " +
         jsonNumber(numbers[0]) + ",\n\t\t\t\t\t\t\"l5m\": " + jsonNumber(numbers[1]) +
         ",\n\t\t\t\t\t\t\"l15m\": " + jsonNumber(numbers[2]) + "\n\t\t\t\t\t}\n\t\t\t\t}";
}

std::string connectionErrorEvent(std::string_view error) {
  return errorEvent('2', "Error connecting to RCON server: ", error);
}

std::string connectionSuccessEvent() { return "{\"type\": 3}"; }

std::string executionErrorEvent(std::string_view error) {
  return errorEvent('4', "Error executing command: ", error);
}

std::string bareExecutionErrorEvent() { return "{\"type\": 4}"; }

}  // namespace corvane::rcon
