#pragma once
// Players' sessions, derived from the name lists of the stored samples and kept in the table
// `player_sessions` beside `data`: a session runs from the first sample that names a player to the
// first later sample without the name, or, when the samples stop for longer than a minute, to
// the last sample with it (a gap in the samples ends every session). Times are the stored
// wall-clock digits counted as UTC seconds.
//
// Each stored row moves the sessions on in the row's own transaction (with the rollups, see
// rollups.h), after the newest row folded so far. The sessions follow the clock: a row stored
// before that one (the clock set back) by up to kSessionGapSeconds counts in the rollups but
// moves no session, and one stored more than that before it (the row folded lies in the future)
// goes on from itself, as after a gap. Rows after the sessions' mark are folded in at start, up
// to a minute ahead of the clock: a row further ahead moves no session. Names are the texts
// between the commas of `player_list`; an empty list names nobody.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "store/history_store.h"

namespace corvane::store {

// Samples further apart than this end every session between them.
inline constexpr int64_t kSessionGapSeconds = 60;

struct PlayerSession {
  std::string name;
  int64_t start = 0;  // the first sample with the name
  int64_t last = 0;   // the last sample with the name
  int64_t end = 0;    // when the session ended, or `last` while it goes on
  bool operator==(const PlayerSession&) const = default;
};

// The session rule over samples given in time order: the sessions open after each sample, and
// those each sample ends.
class SessionTracker {
 public:
  // Goes on from `open`, the sessions that the sample at `previous` left open.
  SessionTracker(std::optional<int64_t> previous, std::vector<PlayerSession> open);

  // The sample at `time` with its `playerList`; the sessions it ends are added to `ended`.
  void add(int64_t time, std::string_view playerList, std::vector<PlayerSession>& ended);

  // The sessions open after the last sample, each with end == last.
  [[nodiscard]] std::vector<PlayerSession> open() const;

 private:
  std::optional<int64_t> previous_;
  std::map<std::string, PlayerSession, std::less<>> open_;
};

// Creates the sessions table and its index where they are missing.
Status createSessionTable(sqlite3* connection);

// Moves the sessions on by the row just stored under `timeIndex` with `playerList`, inside the
// caller's transaction.
Status foldSessionRow(sqlite3* connection, std::string_view timeIndex, std::string_view playerList);

// At start: rebuilds a sessions table that is missing, damaged or of another shape, then folds
// the rows after the sessions' mark up to the time_index text `until` (a minute ahead of the
// clock), handing progress lines to `progress`.
Status foldPendingSessions(Database& db, const ProgressLine& progress, std::string_view until);

// ---- Reads ----

inline constexpr size_t kPlayersListed = 50;

struct PlayerPlaytime {
  std::string name;
  int64_t playtime = 0;  // seconds within the range
  int64_t sessions = 0;
};

struct NewPlayer {
  std::string name;
  int64_t firstSeen = 0;
};

// What the players did in [from, to): the kPlayersListed with the most playtime, the players
// first seen in it, and the greatest number online at once with when.
struct PlayersReport {
  int64_t from = 0;
  int64_t to = 0;
  int64_t playersSeen = 0;  // every player with a session in the range
  std::vector<PlayerPlaytime> top;
  std::vector<NewPlayer> newPlayers;
  std::optional<std::pair<int64_t, int64_t>> peak;  // players, time
};

// One player: first and last seen ever, playtime and sessions in [from, to) (the newest
// kSessionsListed of them, newest first). None for a name never seen.
inline constexpr size_t kSessionsListed = 500;
struct PlayerReport {
  std::string name;
  int64_t firstSeen = 0;
  int64_t lastSeen = 0;
  int64_t playtime = 0;
  int64_t sessionCount = 0;
  std::vector<PlayerSession> sessions;
};

// The range of a players read; refuses an end not after its start.
struct PlayersRange {
  int64_t from = 0;
  int64_t to = 0;
};
Result<PlayersRange> playersRange(const clock::ZonedTime& from, const clock::ZonedTime& to);

Result<PlayersReport> getPlayers(Database& db, const PlayersRange& range);
// The names that begin with `prefix` and have a session in the range, in byte order, at most
// kPlayersFound of them.
inline constexpr size_t kPlayersFound = 20;
Result<std::vector<std::string>> findPlayers(Database& db, std::string_view prefix,
                                             const PlayersRange& range);

Result<std::optional<PlayerReport>> getPlayer(Database& db, std::string_view name,
                                              const PlayersRange& range);

// One day of a player's time in a range: the day starting at `day` (stored wall-clock digits,
// so the host's local day), the seconds played in it and the sessions with time in it.
struct PlayerDay {
  int64_t day = 0;
  int64_t playtime = 0;
  int64_t sessions = 0;
  bool operator==(const PlayerDay&) const = default;
};
// Every day of [from, to) in which the player has a session, oldest first: all the sessions,
// not the newest kSessionsListed, each split at midnights and counted on every day it has time
// in (a session of a single sample on its day, with no playtime).
Result<std::vector<PlayerDay>> getPlayerDays(Database& db, std::string_view name,
                                             const PlayersRange& range);

}  // namespace corvane::store
