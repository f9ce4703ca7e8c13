#include "web/feed_commands.h"

#include <vector>

#include "web/limit_log.h"
#include "web/query_parameters.h"

namespace corvane::web {

namespace {

constexpr std::string_view kEarlierThan = "earlier than ";
constexpr std::string_view kLaterThan = "later than ";
constexpr std::string_view kRange = "range ";
constexpr std::string_view kPlayers = "players ";
constexpr std::string_view kPlayer = "player ";
constexpr std::string_view kIncidents = "incidents ";

// `text` cut at single blanks into at most `most` words, the last holding the rest.
std::vector<std::string_view> splitAtBlanks(std::string_view text, size_t most) {
  std::vector<std::string_view> words;
  while (words.size() + 1 < most) {
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos) break;
    words.push_back(text.substr(0, blank));
    text.remove_prefix(blank + 1);
  }
  words.push_back(text);
  return words;
}

// The query time text of words i and i + 1.
std::string_view timeWords(const std::vector<std::string_view>& words, size_t i) {
  return {words[i].data(), static_cast<size_t>(words[i + 1].end() - words[i].begin())};
}

// "FROM TO POINTS": five words.
Result<FeedCommand> parseRangeRead(std::string_view arguments) {
  const std::vector<std::string_view> words = splitAtBlanks(arguments, 6);
  if (words.size() != 5) return Error("a range is FROM TO POINTS, not " + clientBytes(arguments));
  Result<store::RangePlan> plan = parseRange(timeWords(words, 0), timeWords(words, 2), words[4]);
  if (!plan) return plan.error();
  return FeedCommand(RangeRead{std::move(plan).value()});
}

// "FROM TO" (four words), or with `named` "FROM TO NAME" (five, the last not empty).
Result<FeedCommand> parsePlayersRead(std::string_view arguments, bool named) {
  const std::vector<std::string_view> words = splitAtBlanks(arguments, 5);
  if (words.size() != (named ? 5u : 4u) || words.back().empty()) {
    return Error(std::string(named ? "a player read is FROM TO NAME, not "
                                   : "a players read is FROM TO, not ") +
                 clientBytes(arguments));
  }
  Result<store::PlayersRange> range = parsePlayersRange(timeWords(words, 0), timeWords(words, 2));
  if (!range) return range.error();
  if (named) return FeedCommand(PlayerRead{std::move(range).value(), std::string(words.back())});
  return FeedCommand(PlayersRead{std::move(range).value()});
}

// "FROM TO": four words.
Result<FeedCommand> parseIncidentsRead(std::string_view arguments) {
  const std::vector<std::string_view> words = splitAtBlanks(arguments, 5);
  if (words.size() != 4) return Error("an incidents read is FROM TO, not " + clientBytes(arguments));
  Result<store::PlayersRange> range = parsePlayersRange(timeWords(words, 0), timeWords(words, 2));
  if (!range) return range.error();
  return FeedCommand(IncidentsRead{range.value()});
}

}  // namespace

std::optional<CommandText> commandText(std::string_view message) {
  using Kind = CommandText::Kind;
  static constexpr std::pair<std::string_view, Kind> kPrefixes[] = {
      {kRange, Kind::Range},         {kPlayers, Kind::Players},
      {kPlayer, Kind::Player},       {kEarlierThan, Kind::EarlierThan},
      {kLaterThan, Kind::LaterThan}, {kIncidents, Kind::Incidents},
  };
  for (const auto& [prefix, kind] : kPrefixes) {
    if (message.starts_with(prefix)) return CommandText{kind, message.substr(prefix.size())};
  }
  return std::nullopt;
}

Result<FeedCommand> parseCommand(const CommandText& command) {
  switch (command.kind) {
    case CommandText::Kind::Range:
      return parseRangeRead(command.arguments);
    case CommandText::Kind::Players:
      return parsePlayersRead(command.arguments, false);
    case CommandText::Kind::Player:
      return parsePlayersRead(command.arguments, true);
    case CommandText::Kind::Incidents:
      return parseIncidentsRead(command.arguments);
    case CommandText::Kind::EarlierThan:
    case CommandText::Kind::LaterThan:
      break;
  }
  Result<clock::ZonedTime> time = clock::parseQueryTimeText(command.arguments);
  if (!time) return time.error();
  if (command.kind == CommandText::Kind::EarlierThan) return FeedCommand(EarlierThan{time.value()});
  return FeedCommand(LaterThan{time.value()});
}

}  // namespace corvane::web
