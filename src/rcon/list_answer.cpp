#include "rcon/list_answer.h"

#include <charconv>

#include "rcon/answer_text.h"

namespace corvane::rcon {
namespace {

const RE2& countsPattern() {
  static const RE2 kPattern(R"((\d+) of a max of (\d+) players online)", bytePatterns());
  return kPattern;
}

const RE2& namesPattern() {
  static const RE2 kPattern(R"(online: ([^:]+))", bytePatterns());
  return kPattern;
}

}  // namespace

std::optional<int64_t> readCount(std::string_view digits) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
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

// The answer as it stands, colour codes included: the counts anywhere in it, the names from
// "online: " to the next colon or the end.
std::optional<PlayerData> readVanillaList(std::string_view answer) {
  re2::StringPiece online, max;
  if (!RE2::PartialMatch(answer, countsPattern(), &online, &max)) return std::nullopt;
  const auto onlineCount = readCount(online), maxCount = readCount(max);
  if (!onlineCount || !maxCount) return std::nullopt;
  PlayerData players;
  players.onlinePlayer = *onlineCount;
  players.maxPlayer = *maxCount;
  re2::StringPiece names;
  RE2::PartialMatch(answer, namesPattern(), &names);  // no match leaves the names empty
  players.playerList = splitNames(names);
  return players;
}

std::optional<PlayerData> readListAnswer(std::string_view answer) {
  for (auto* form : {readVanillaList, readLegacyList, readEssentialsList}) {
    if (auto players = form(answer)) return players;
  }
  return std::nullopt;
}

}  // namespace corvane::rcon
