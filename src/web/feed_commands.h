#pragma once
// The commands of the WebSocket history feed, read from a client's text message:
//   "earlier than TIME"     the up to 60 samples that come last before TIME
//   "later than TIME"       every sample after TIME
//   "range FROM TO POINTS"  the history from FROM to TO in POINTS buckets
//   "players FROM TO"       what the players did from FROM to TO
//   "player FROM TO NAME"   what one player did, the name being everything after TO
//   "incidents FROM TO"     the outages and lag episodes from FROM to TO, newest first
// TIME, FROM and TO are query time texts (two words each); words are cut at single blanks.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/clock.h"
#include "common/result.h"
#include "store/rollups.h"
#include "store/sessions.h"

namespace corvane::web {

struct EarlierThan {
  clock::ZonedTime time;
};
struct LaterThan {
  clock::ZonedTime time;
};
struct RangeRead {
  store::RangePlan plan;
};
struct PlayersRead {
  store::PlayersRange range;
};
struct PlayerRead {
  store::PlayersRange range;
  std::string name;
};
struct IncidentsRead {
  store::PlayersRange range;
};
using FeedCommand =
    std::variant<EarlierThan, LaterThan, RangeRead, PlayersRead, PlayerRead, IncidentsRead>;

// Which command a message names by its prefix, and the text after the prefix.
struct CommandText {
  enum class Kind { EarlierThan, LaterThan, Range, Players, Player, Incidents };
  Kind kind;
  std::string_view arguments;

  // Whether the command names one time (earlier, later) rather than a span: their refusals are
  // told apart in the log.
  [[nodiscard]] bool namesOneTime() const {
    return kind == Kind::EarlierThan || kind == Kind::LaterThan;
  }
};

// Nothing when the message begins with no command's prefix.
std::optional<CommandText> commandText(std::string_view message);

// The command with its arguments read. A refusal names what is wrong: the time text's own
// refusal, or for a span the words expected (quoting the client's bytes) or what is out of range.
Result<FeedCommand> parseCommand(const CommandText& command);

}  // namespace corvane::web
