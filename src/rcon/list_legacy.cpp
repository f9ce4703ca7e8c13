// The "list" answer of vanilla servers up to 1.12 and of Bukkit's own list command: the counts
// in one message, the names in the next. Bukkit ends each message with a line feed; vanilla's
// remote console joins them with nothing in between.
//   "There are 2/20 players online:\na, b"
//   "There are 2/20 players online:a, b"

#include "rcon/answer_text.h"
#include "rcon/list_answer.h"

namespace corvane::rcon {
namespace {

const RE2& summaryPattern() {
  static const RE2 kPattern(R"(There are (\d+)/(\d+) players online:)", bytePatterns());
  return kPattern;
}

// The names message: the first line after the summary.
std::string_view namesText(std::string_view rest) {
  const size_t start = rest.find_first_not_of("\r\n ");
  if (start == std::string_view::npos) return {};
  rest.remove_prefix(start);
  rest = rest.substr(0, rest.find('\n'));
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  return rest;
}

}  // namespace

std::optional<PlayerData> readLegacyList(std::string_view answer) {
  const std::string text = stripColourCodes(answer);
  re2::StringPiece input(text), online, max;
  if (!RE2::FindAndConsume(&input, summaryPattern(), &online, &max)) return std::nullopt;
  const auto onlineCount = readCount(online), maxCount = readCount(max);
  if (!onlineCount || !maxCount) return std::nullopt;
  PlayerData players;
  players.onlinePlayer = *onlineCount;
  players.maxPlayer = *maxCount;
  players.playerList = splitNames(namesText(std::string_view(input.data(), input.size())));
  return players;
}

}  // namespace corvane::rcon
