#include "web/feed_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::web {
namespace {

// What a message reads as: the command's own words, or how it is refused.
std::string reading(std::string_view message) {
  const std::optional<CommandText> text = commandText(message);
  if (!text) return "unknown";
  const Result<FeedCommand> command = parseCommand(*text);
  if (!command) return (text->namesOneTime() ? "time: " : "range: ") + command.error().text();
  const FeedCommand& c = command.value();
  const auto seconds = [](int64_t s) { return std::to_string(s); };
  if (auto* earlier = std::get_if<EarlierThan>(&c)) {
    return "earlier " + clock::storageTimeText(earlier->time);
  }
  if (auto* later = std::get_if<LaterThan>(&c))
    return "later " + clock::storageTimeText(later->time);
  if (auto* range = std::get_if<RangeRead>(&c)) {
    return "range " + seconds(range->plan.to - range->plan.from) + " by " +
           seconds(range->plan.bucketSeconds);
  }
  if (auto* players = std::get_if<PlayersRead>(&c)) {
    return "players " + seconds(players->range.to - players->range.from);
  }
  if (auto* incidents = std::get_if<IncidentsRead>(&c)) {
    return "incidents " + seconds(incidents->range.to - incidents->range.from);
  }
  const PlayerRead& player = std::get<PlayerRead>(c);
  return "player " + seconds(player.range.to - player.range.from) + " [" + player.name + "]";
}

TEST(FeedCommandsTest, EachPrefixReadsItsWordsOrNamesWhatIsWrong) {
  struct Case {
    std::string message;
    std::string reading;
  };
  const std::vector<Case> cases = {
      {"earlier than 2024/05/01 08:00:00", "earlier 2024-05-01 08:00:00"},
      {"later than 2024/05/01 8:00:00.5", "later 2024-05-01 08:00:00"},
      {"range 2024/05/01 00:00:00 2024/05/01 01:00:00 60", "range 3600 by 60"},
      {"players 2024/05/01 00:00:00 2024/05/02 00:00:00", "players 86400"},
      {"player 2024/05/01 00:00:00 2024/05/01 00:01:00 amber fox", "player 60 [amber fox]"},
      {"incidents 2024/05/01 00:00:00 2024/05/02 00:00:00", "incidents 86400"},
      // Prefixes are exact: case, blanks and the word itself.
      {"Earlier than 2024/05/01 08:00:00", "unknown"},
      {"later  than 2024/05/01 08:00:00", "unknown"},
      {"later than", "unknown"},
      {"range", "unknown"},
      {"", "unknown"},
      // Refusals of one time, and of a span.
      {"earlier than ", "time: invalid time \"\": not in the form YYYY/MM/DD HH:MM:SS"},
      {"later than 2024/13/01 00:00:00",
       "time: invalid time \"2024/13/01 00:00:00\": month out "
       "of range"},
      {"range 2024/05/01 00:00:00 2024/05/01 01:00:00",
       "range: a range is FROM TO POINTS, not 2024/05/01 00:00:00 2024/05/01 01:00:00"},
      {"range 2024/05/01 00:00:00 2024/05/01 01:00:00 60 more",
       "range: a range is FROM TO POINTS, not 2024/05/01 00:00:00 2024/05/01 01:00:00 60 more"},
      {"range 2024/05/01 00:00:00 2024/05/01 01:00:00 x",
       "range: the number of points must be from 1 to 2000"},
      {"range 2024/05/01 01:00:00 2024/05/01 00:00:00 60",
       "range: the end of the range is not after its start"},
      {"range 2024/05/01 00:00:00 2024/05/01 01:00:0\n 60",
       "range: invalid time \"2024/05/01 01:00:0\\n\": not in the form YYYY/MM/DD HH:MM:SS"},
      {"players 2024/05/01 00:00:00 2024/05/02 00:00:00 x",
       "range: a players read is FROM TO, not 2024/05/01 00:00:00 2024/05/02 00:00:00 x"},
      {"players 2024/05/01 00:00:00 2024/05/02 ",
       "range: a players read is FROM TO, not 2024/05/01 00:00:00 2024/05/02 "},
      {"incidents 2024/05/01 00:00:00 2024/05/02 00:00:00 x",
       "range: an incidents read is FROM TO, not 2024/05/01 00:00:00 2024/05/02 00:00:00 x"},
      {"incidents 2024/05/02 00:00:00 2024/05/01 00:00:00",
       "range: the end of the range is not after its start"},
      {"player 2024/05/01 00:00:00 2024/05/02 00:00:00",
       "range: a player read is FROM TO NAME, not 2024/05/01 00:00:00 2024/05/02 00:00:00"},
      {"player 2024/05/01 00:00:00 2024/05/02 00:00:00 ",
       "range: a player read is FROM TO NAME, not 2024/05/01 00:00:00 2024/05/02 00:00:00 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reading(c.message), c.reading) << c.message;
  }
}

}  // namespace
}  // namespace corvane::web
