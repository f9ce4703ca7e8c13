/*
 * Turns the stored samples, each with its list of player names, into sessions per player, and
 * answers questions about players from them. SessionTracker holds the rule: foldSessionRow gives
 * it one new sample inside the caller's transaction, and foldPendingSessions gives it the rows
 * after the mark in batches. Both resume the tracker from the sessions left open at the mark, then
 * write the changed sessions and the new mark together. The history_marks table must exist before
 * either runs. The reads clip sessions to a range of wall-clock seconds, and peakOf takes the
 * greatest player count from the rollups and `data`.
 */
#include "store/sessions.h"

#include <algorithm>
#include <array>
#include <utility>

#include "store/store_sql.h"

namespace corvane::store {

namespace {

// Samples read per transaction at start.
constexpr int64_t kSessionBatchRows = 100'000;

// A session is known by its player and its first second, so it can be rewritten while it grows.
// last_seen is the last sample that named the player; ended equals it while the session is open
// and is later once a sample showed the player gone.
constexpr const char* kCreateSessions =
    "CREATE TABLE IF NOT EXISTS player_sessions (name TEXT NOT NULL, first_seen INTEGER NOT NULL, "
    "last_seen INTEGER NOT NULL, ended INTEGER NOT NULL, PRIMARY KEY (name, first_seen));\n"
    "CREATE INDEX IF NOT EXISTS player_sessions_last_seen ON player_sessions (last_seen);\n"
    "CREATE INDEX IF NOT EXISTS player_sessions_ended ON player_sessions (ended);";

// An open session is written again by every fold that extends it; the conflict clause then moves
// its two later times and leaves first_seen alone.
constexpr std::string_view kWriteSession =
    "INSERT INTO player_sessions (name, first_seen, last_seen, ended) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT (name, first_seen) DO UPDATE SET last_seen = excluded.last_seen, "
    "ended = excluded.ended";
// The sessions a sample at ?1 left open.
constexpr std::string_view kOpenAt =
    "SELECT name, first_seen FROM player_sessions WHERE last_seen = ?1 AND ended = ?1";
constexpr const char* kMarkName = "sessions";
// Replaces the mark outright, where the rollups' statement keeps the greater text: foldSessionRow
// has to be able to move it back after the clock was set back.
constexpr std::string_view kSetMark =
    "INSERT INTO history_marks (name, time_index) VALUES ('sessions', ?1) ON CONFLICT (name) DO "
    "UPDATE SET time_index = excluded.time_index";
// Left by a fold that failed for good: the next start rebuilds the sessions.
constexpr const char* kRebuildName = "sessions rebuild";

// Inserts or updates each session with one prepared statement and stops at the first failure. It
// opens no transaction, so the caller's must undo the sessions already written.
Status writeSessions(sqlite3* connection, const std::vector<PlayerSession>& sessions) {
  if (sessions.empty()) return Status();
  Result<sql::Statement> statement = sql::prepare(connection, kWriteSession);
  if (!statement) return statement.error();
  sqlite3_stmt* stmt = statement.value().get();
  for (const PlayerSession& s : sessions) {
    sqlite3_reset(stmt);
    Status status = sql::bindText(stmt, 1, s.name);
    if (status.ok()) status = sql::bindInteger(stmt, 2, s.start);
    if (status.ok()) status = sql::bindInteger(stmt, 3, s.last);
    if (status.ok()) status = sql::bindInteger(stmt, 4, s.end);
    if (status.ok()) status = sql::run(stmt);
    if (!status.ok()) return status;
  }
  return Status();
}

// Keeps the row's own text rather than its seconds, because the rows still to be folded are found
// by comparing time_index texts with it.
Status setMark(sqlite3* connection, std::string_view timeIndex) {
  Result<sql::Statement> statement = sql::prepare(connection, kSetMark);
  if (!statement) return statement.error();
  if (Status status = sql::bindText(statement.value().get(), 1, timeIndex); !status.ok()) {
    return status;
  }
  return sql::run(statement.value().get());
}

// The sessions' mark: the newest row folded, as its text and its time.
struct Mark {
  std::string text;
  // None without a mark, and also when the mark's text cannot be read as a time; trackerAt then
  // starts with no open sessions.
  std::optional<int64_t> time;
};

// A missing mark is no error: it gives an empty text and no time, which the folds take as starting
// from the first row.
Result<Mark> readMark(sqlite3* connection) {
  const auto text = sql::markText(connection, kMarkName);
  if (!text) return text.error();
  Mark mark{text.value().value_or(""), std::nullopt};
  if (!mark.text.empty()) mark.time = timeIndexSeconds(mark.text);
  return mark;
}

// The session rule as the sample at `mark` left it: its open sessions, read back.
Result<SessionTracker> trackerAt(sqlite3* connection, const Mark& mark) {
  if (!mark.time) return SessionTracker(std::nullopt, {});
  const int64_t time = *mark.time;
  Result<sql::Statement> statement = sql::prepare(connection, kOpenAt);
  if (!statement) return statement.error();
  sqlite3_stmt* stmt = statement.value().get();
  if (Status status = sql::bindInteger(stmt, 1, time); !status.ok()) return status.error();
  std::vector<PlayerSession> open;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    // The query picks only rows whose last_seen and ended both equal the mark's time, so that time
    // serves for both. With the mark at 660, a session stored as last seen 600 and ended 660 is
    // over and is not resumed.
    open.push_back({name != nullptr ? name : "", sqlite3_column_int64(stmt, 1), time, time});
  }
  if (rc != SQLITE_DONE) return sql::errorOf(rc, connection);
  return SessionTracker(time, std::move(open));
}

// Whether the table can be trusted: it takes the statements, no fold has failed for good, and
// it holds sessions once the mark says rows with names were folded.
bool sessionsConsistent(sqlite3* connection, const Mark& mark) {
  // Preparing is enough to find a table of another shape, since SQLite resolves the column names
  // at that point; nothing is run.
  if (!sql::prepare(connection, kWriteSession) || !sql::prepare(connection, kOpenAt)) return false;
  const auto note = sql::markText(connection, kRebuildName);
  // The presence of the note counts, whatever its text.
  if (!note || note.value()) return false;
  if (mark.text.empty()) return true;
  const auto any = sql::queryText(connection, "SELECT 1 FROM player_sessions LIMIT 1");
  if (!any) return false;
  if (any.value()) return true;
  const auto named = sql::queryText(
      connection, "SELECT 1 FROM data WHERE time_index <= ?1 AND player_list <> '' LIMIT 1",
      mark.text);
  // An empty table is right only when no folded row named a player, as on a server nobody has
  // joined yet. A failed query counts as inconsistent.
  return named && !named.value();
}

// How many rows of `data` lie after the time_index text `after`, up to `until`.
Result<int64_t> countRowsBetween(sqlite3* connection, std::string_view after,
                                 std::string_view until) {
  // The bounds match those of foldBatch, so the count is the number of rows its batches will read,
  // including rows whose time turns out unreadable. An empty `after` sorts before every other text
  // and so counts from the start.
  Result<sql::Statement> statement = sql::prepare(
      connection, "SELECT count(*) FROM data WHERE time_index > ?1 AND time_index <= ?2");
  if (!statement) return statement.error();
  sqlite3_stmt* stmt = statement.value().get();
  Status status = sql::bindText(stmt, 1, after);
  if (status.ok()) status = sql::bindText(stmt, 2, until);
  if (!status.ok()) return status.error();
  const int rc = sqlite3_step(stmt);
  // A count gives one row even when nothing matches, so any other result is a failure.
  if (rc != SQLITE_ROW) return sql::errorOf(rc, connection);
  return static_cast<int64_t>(sqlite3_column_int64(stmt, 0));
}

}  // namespace

SessionTracker::SessionTracker(std::optional<int64_t> previous, std::vector<PlayerSession> open)
    : previous_(previous) {
  for (PlayerSession& session : open) {
    // The key and the session each hold the name, so it is copied before the session is moved.
    std::string name = session.name;
    open_.emplace(std::move(name), std::move(session));
  }
}

// Moves the sessions on by one sample. Players named again are extended, new names start a session
// at `time`, and those no longer named go to `ended`, which is appended to and not cleared. If
// samples at 0 and 60 name "A,B" and "A,C" and lie within the allowed gap, A runs from 0 to 60, C
// starts at 60, and B was last seen at 0 and ended at 60.
void SessionTracker::add(int64_t time, std::string_view playerList,
                         std::vector<PlayerSession>& ended) {
  // A first sample, a time that does not advance and too long a pause all break the sequence.
  const bool continues = previous_ && time > *previous_ && time - *previous_ <= kSessionGapSeconds;
  if (!continues) {
    // These sessions keep the end they have, their last sample, so a pause in the sampling adds no
    // playtime.
    for (auto& [name, session] : open_) ended.push_back(std::move(session));
    open_.clear();
  }
  std::map<std::string, PlayerSession, std::less<>> next;
  // The position runs up to and including the list's size, where an empty last name is skipped.
  // "A,B" gives A from 0 and B from 2, then 4 is past the size of 3 and the loop ends; an empty
  // list gives no names.
  for (size_t start = 0; start <= playerList.size();) {
    const size_t comma = std::min(playerList.find(',', start), playerList.size());
    const std::string_view name = playerList.substr(start, comma - start);
    start = comma + 1;
    // A name listed twice counts once; a second pass would otherwise find it gone from open_ and
    // start a new session for it.
    if (name.empty() || next.contains(name)) continue;
    auto it = open_.find(name);
    PlayerSession session =
        it != open_.end() ? std::move(it->second) : PlayerSession{std::string(name), time, 0, 0};
    // Taking the continued sessions out leaves in open_ just the players who are gone.
    if (it != open_.end()) open_.erase(it);
    // Equal times mark the session as open, which is how trackerAt finds it again.
    session.last = session.end = time;
    next.emplace(std::string(name), std::move(session));
  }
  // Those the sample no longer names left when it was taken.
  for (auto& [name, session] : open_) {
    // Only the end moves; `last` stays at the last sample that named the player, and the
    // difference shows that the session is closed.
    session.end = time;
    ended.push_back(std::move(session));
  }
  open_ = std::move(next);
  previous_ = time;
}

// Gives copies, so the folds can move them into their write list while the tracker goes on with
// its own.
std::vector<PlayerSession> SessionTracker::open() const {
  std::vector<PlayerSession> open;
  for (const auto& [name, session] : open_) open.push_back(session);
  return open;
}

// Does not make history_marks: createRollupTables makes that table first and then calls this.
Status createSessionTable(sqlite3* connection) { return sql::exec(connection, kCreateSessions); }

// Nothing is kept in memory between calls: the tracker is read back from the table, given this one
// sample and written out again. The work runs in the caller's transaction, which foldStoredRow
// guards with a savepoint. A time that cannot be read leaves sessions and mark as they are and
// counts as success.
Status foldSessionRow(sqlite3* connection, std::string_view timeIndex,
                      std::string_view playerList) {
  const std::optional<int64_t> time = timeIndexSeconds(timeIndex);
  if (!time) return Status();
  Result<Mark> mark = readMark(connection);
  if (!mark) return mark.error();
  if (mark.value().time && *mark.value().time - *time > kSessionGapSeconds) {
    // The newest row folded lies ahead of this one, which the sampler has just taken: a row from
    // the future (a clock set back, a restored file). The sessions follow the clock and go on from
    // here; those the row ahead left open end where it put them.
    mark.value() = Mark{};
  }
  // A mark ahead by no more than the gap ends here too: the row is passed over and the mark stays.
  // So is a row whose time equals the mark's.
  if (mark.value().time && *time <= *mark.value().time) return Status();  // out of order
  Result<SessionTracker> resumed = trackerAt(connection, mark.value());
  if (!resumed) return resumed.error();
  SessionTracker& tracker = resumed.value();
  std::vector<PlayerSession> changed;
  tracker.add(*time, playerList, changed);
  // The open sessions have changed as well, since their last_seen must equal the new mark for the
  // next call to find them.
  for (PlayerSession& session : tracker.open()) changed.push_back(std::move(session));
  if (Status status = writeSessions(connection, changed); !status.ok()) return status;
  return setMark(connection, timeIndex);
}

namespace {

// How far a fold has read: the last row read, and the newest row that moved the sessions.
struct FoldCursor {
  // Moves over skipped rows too, so that the next batch does not read them again.
  std::string read;
  // Starts at the mark's time; rows at or before it are not given to the tracker.
  std::optional<int64_t> newest;
  // Empty until a row moves the sessions, in which case writeBatch has a mark to set.
  std::string newestText;
};

// Gives the tracker the next batch of rows after `at.read` and up to `until`, in order, and
// moves `at` on; the number of rows read.
Result<int64_t> foldBatch(sqlite3* connection, std::string_view until, SessionTracker& tracker,
                          FoldCursor& at, std::vector<PlayerSession>& ended) {
  Result<sql::Statement> statement = sql::prepare(
      connection,
      "SELECT time_index, player_list FROM data WHERE time_index > ?1 AND time_index <= ?3 "
      "ORDER BY time_index LIMIT ?2");
  if (!statement) return statement.error();
  sqlite3_stmt* stmt = statement.value().get();
  Status error = sql::bindText(stmt, 1, at.read);
  if (error.ok()) error = sql::bindInteger(stmt, 2, kSessionBatchRows);
  if (error.ok()) error = sql::bindText(stmt, 3, until);
  if (!error.ok()) return error.error();
  int64_t read = 0;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    // Skipped rows count as well, because the caller measures its progress against a count of all
    // rows.
    ++read;
    const std::string_view key(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                               static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    // Copied now, as SQLite's text is gone after the next step.
    at.read.assign(key);
    const std::optional<int64_t> time = timeIndexSeconds(key);
    // Rows come in the order of their texts, which need not be that of their times, so one that
    // does not advance is left out rather than breaking the sessions.
    if (!time || (at.newest && *time <= *at.newest)) continue;
    // A NULL list is taken as a sample that names nobody.
    const auto* list = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    tracker.add(*time, list != nullptr ? std::string_view(list) : std::string_view(), ended);
    at.newest = time;
    at.newestText = at.read;
  }
  if (rc != SQLITE_DONE) return sql::errorOf(rc, connection);
  return read;
}

// Writes a batch's sessions, ended and open, in one transaction with the mark, which names the
// newest row that moved them (none when no row did).
Status writeBatch(sqlite3* connection, const std::vector<PlayerSession>& sessions,
                  const std::string& newestText) {
  // Sessions and mark must land together. If the mark moved alone, the batch's rows would never be
  // folded; if the sessions moved alone, trackerAt would look for open ones at the old mark and
  // miss those already extended.
  sql::WriteTransaction transaction(connection);
  if (Status status = transaction.begin(); !status.ok()) return status;
  if (Status status = writeSessions(connection, sessions); !status.ok()) return status;
  if (!newestText.empty()) {
    if (Status status = setMark(connection, newestText); !status.ok()) return status;
  }
  return transaction.commit();
}

// Drops the sessions and their marks, and makes their table anew.
Status clearSessions(sqlite3* connection) {
  // The marks table is shared with the rollups, so only the sessions' two names go. The rebuild
  // note must be among them, or the next start would rebuild again.
  if (Status status = sql::exec(connection,
                                "DROP TABLE IF EXISTS player_sessions; DELETE FROM history_marks "
                                "WHERE name IN ('sessions', 'sessions rebuild');");
      !status.ok()) {
    return status;
  }
  return createSessionTable(connection);
}

}  // namespace

// Catches up with the rows after the mark, up to and including `until`. A mark that cannot be read
// or a table that fails its check is cleared first, and the fold then starts from the first row.
// Each batch is committed with its own mark, so a failure loses only the batch at hand.
Status foldPendingSessions(Database& db, const ProgressLine& progress, std::string_view until) {
  Result<Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  sqlite3* connection = lease.value().get();
  if (Status status = createSessionTable(connection); !status.ok()) return status;
  Result<Mark> mark = readMark(connection);
  if (!mark || !sessionsConsistent(connection, mark.value())) {
    progress("[INFO] Rebuilding the players' sessions from the samples");
    if (Status status = clearSessions(connection); !status.ok()) return status;
    mark = Mark{};
  }
  FoldCursor at{mark.value().text, mark.value().time, ""};
  const Result<int64_t> pendingRows = countRowsBetween(connection, at.read, until);
  if (!pendingRows) return pendingRows.error();
  const int64_t pending = pendingRows.value();
  if (pending == 0) return Status();
  progress("[INFO] Following the players through " + std::to_string(pending) + " samples...");

  // Read after a possible rebuild, when the mark is empty and the tracker starts without sessions.
  Result<SessionTracker> resumed = trackerAt(connection, mark.value());
  if (!resumed) return resumed.error();
  SessionTracker& tracker = resumed.value();
  int64_t done = 0;
  // With 250000 rows pending, the batches read 100000, 100000 and 50000.
  while (done < pending) {
    std::vector<PlayerSession> ended;
    const Result<int64_t> batch = foldBatch(connection, until, tracker, at, ended);
    if (!batch) return batch.error();
    const int64_t read = batch.value();
    // Fewer rows are left than were counted, for instance because some were deleted meanwhile;
    // without this the loop would not end.
    if (read == 0) break;
    // The open sessions are stored with every batch, so that a later start can resume from its
    // mark; a session spanning several batches is updated each time.
    for (PlayerSession& session : tracker.open()) ended.push_back(std::move(session));
    if (Status status = writeBatch(connection, ended, at.newestText); !status.ok()) return status;
    done = std::min(pending, done + read);
    progress("[INFO] Followed the players through " + std::to_string(done) + " of " +
             std::to_string(pending) + " samples");
  }
  return Status();
}

// ---- Reads ----

Result<PlayersRange> playersRange(const clock::ZonedTime& from, const clock::ZonedTime& to) {
  // Both ends become seconds of the wall-clock digits, the unit in which sessions are stored. The
  // start belongs to the range and the end does not, so equal ends are refused as empty.
  const int64_t start = wallSeconds(from);
  const int64_t end = wallSeconds(to);
  if (end <= start) return Error("the end of the range is not after its start");
  return PlayersRange{start, end};
}

namespace {

// Runs `sqlText` with ?1 = from and ?2 = to (and ?3 = `text` when given), handing each row on.
template <class OnRow>
Status eachRow(sqlite3* connection, std::string_view sqlText, const PlayersRange& range,
               OnRow onRow, std::optional<std::string_view> text = std::nullopt) {
  Result<sql::Statement> statement = sql::prepare(connection, sqlText);
  if (!statement) return statement.error();
  sqlite3_stmt* stmt = statement.value().get();
  // Both ends are bound for every query, and SQLite rejects an index beyond the statement's
  // highest parameter. So each query passed here must use ?2 or a higher number, and ?3 when a
  // text is given.
  Status status = sql::bindInteger(stmt, 1, range.from);
  if (status.ok()) status = sql::bindInteger(stmt, 2, range.to);
  if (status.ok() && text) status = sql::bindText(stmt, 3, *text);
  if (!status.ok()) return status;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) onRow(stmt);
  if (rc != SQLITE_DONE) return sql::errorOf(rc, connection);
  return Status();
}

// Copies the text, as SQLite's own is valid only until the next step. NULL becomes an empty
// string, and the length is asked for after the text so that it is that of the converted value.
std::string columnText(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return text != nullptr
             ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
             : std::string();
}

// A session's time within the range.
constexpr const char* kClippedPlaytime = "max(0, min(ended, ?2) - max(first_seen, ?1))";

// The greatest number of players online at once in the range, and the first sample with it.
// The range is cut into the whole hours inside it, the whole minutes around them and the seconds
// at its ends, each read from its rollup or from `data`; the best is then looked up in the next
// finer table until a sample names its time.
struct Peak {
  int64_t players = 0;
  int64_t start = 0;  // of its bucket, in seconds
  int64_t width = 1;  // the bucket's width: 3600, 60, or 1 for a sample
};

// The greatest count in [from, to) at one width, the earliest on a tie, or none when nothing was
// online there. For a rollup both ends must be multiples of the width, as the division drops any
// remainder; peakOf cuts its parts so.
Result<std::optional<Peak>> bestIn(sqlite3* connection, int64_t width, int64_t from, int64_t to) {
  if (from >= to) return std::optional<Peak>();
  std::string sqlText;
  if (width == 1) {
    sqlText =
        "SELECT online_player, CAST(strftime('%s', time_index) AS INTEGER) AS t FROM data WHERE "
        "time_index >= ?3 AND time_index < ?4 AND online = 1 AND t IS NOT NULL ORDER BY "
        "online_player DESC, time_index LIMIT 1";
  } else {
    // rawRows gives a capacity only for online samples, so buckets without one are passed over.
    // The key times the width is the bucket's start again: minute 59 starts at 3540.
    sqlText = std::string("SELECT players_max, bucket * ") + std::to_string(width) + " FROM " +
              (width == 3600 ? "rollup_hour" : "rollup_minute") +
              " WHERE bucket >= ?1 AND bucket < ?2 AND capacity IS NOT NULL ORDER BY players_max "
              "DESC, bucket LIMIT 1";
  }
  std::optional<Peak> best;
  Result<sql::Statement> statement = sql::prepare(connection, sqlText);
  if (!statement) return statement.error();
  sqlite3_stmt* stmt = statement.value().get();
  Status status;
  if (width == 1) {
    // Samples are keyed by text, so the ends are turned into the stored form and compared as
    // texts.
    status = sql::bindText(stmt, 3, wallStorageText(from));
    if (status.ok()) status = sql::bindText(stmt, 4, wallStorageText(to));
  } else {
    status = sql::bindInteger(stmt, 1, from / width);
    if (status.ok()) status = sql::bindInteger(stmt, 2, to / width);
  }
  if (!status.ok()) return status.error();
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    best = Peak{sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1), width};
  } else if (rc != SQLITE_DONE) {
    return sql::errorOf(rc, connection);
  }
  return best;
}

Result<std::optional<Peak>> peakOf(sqlite3* connection, int64_t from, int64_t to) {
  // For 3500 to 7330 the minutes run from 3540 to 7320 and the hours from 3600 to 7200, leaving
  // samples for 3500 to 3540 and 7320 to 7330. The clamping keeps the cuts in order in a short
  // range: 10 to 50 gives 50 for all four, so only the samples from 10 to 50 are read.
  const int64_t m0 = std::min(ceilTo(from, 60), to), m1 = std::max(floorTo(to, 60), m0);
  const int64_t h0 = std::min(ceilTo(m0, 3600), m1), h1 = std::max(floorTo(m1, 3600), h0);
  const std::array<std::array<int64_t, 3>, 5> parts{
      {{3600, h0, h1}, {60, m0, h0}, {60, h1, m1}, {1, from, m0}, {1, m1, to}}};
  std::optional<Peak> best;
  for (const auto& [width, start, end] : parts) {
    Result<std::optional<Peak>> found = bestIn(connection, width, start, end);
    if (!found) return found.error();
    const std::optional<Peak>& p = found.value();
    // The parts are not in time order, so a tie goes to the earlier start.
    if (p && (!best || p->players > best->players ||
              (p->players == best->players && p->start < best->start))) {
      best = p;
    }
  }
  // Down to the sample: the first finer bucket of the best one that reaches its count.
  while (best && best->width > 1) {
    Result<std::optional<Peak>> finer =
        bestIn(connection, best->width == 3600 ? 60 : 1, best->start, best->start + best->width);
    if (!finer) return finer.error();
    // The rollups outlive the samples that retention deletes, so a finer table may have nothing or
    // a lower count. The peak then keeps the start of the coarser bucket.
    if (!finer.value() || finer.value()->players < best->players) break;
    best = finer.value();
  }
  return best;
}

}  // namespace

// Answers from one leased connection. playersSeen counts every player with a session touching the
// range, while the two lists stop at kPlayersListed, so it can exceed their length.
Result<PlayersReport> getPlayers(Database& db, const PlayersRange& range) {
  Result<Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  sqlite3* connection = lease.value().get();
  const sql::ConnectionLock lock(connection);
  PlayersReport report{range.from, range.to, 0, {}, {}, std::nullopt};
  Status status = eachRow(
      connection,
      "SELECT count(DISTINCT name) FROM player_sessions WHERE ended >= ?1 AND first_seen < ?2",
      range, [&](sqlite3_stmt* stmt) { report.playersSeen = sqlite3_column_int64(stmt, 0); });
  if (!status.ok()) return status.error();
  // Playtime is clipped to the range: a session from 100 to 400 gives 100 seconds in the range 200
  // to 300. One that ended exactly at the start is still counted, with 0 seconds.
  status = eachRow(connection,
                   std::string("SELECT name, total(") + kClippedPlaytime +
                       ") AS playtime, count(*) FROM player_sessions WHERE ended >= ?1 AND "
                       "first_seen < ?2 GROUP BY name ORDER BY playtime DESC, name LIMIT " +
                       std::to_string(kPlayersListed),
                   range, [&](sqlite3_stmt* stmt) {
                     report.top.push_back({columnText(stmt, 0), sqlite3_column_int64(stmt, 1),
                                           sqlite3_column_int64(stmt, 2)});
                   });
  if (status.ok()) {
    // The grouping covers all sessions, not just those in the range, because a player is new only
    // if the very first one starts inside it.
    status =
        eachRow(connection,
                "SELECT name, min(first_seen) AS first FROM player_sessions GROUP BY name "
                "HAVING first >= ?1 AND first < ?2 ORDER BY first, name LIMIT " +
                    std::to_string(kPlayersListed),
                range, [&](sqlite3_stmt* stmt) {
                  report.newPlayers.push_back({columnText(stmt, 0), sqlite3_column_int64(stmt, 1)});
                });
  }
  if (!status.ok()) return status.error();
  Result<std::optional<Peak>> peak = peakOf(connection, range.from, range.to);
  if (!peak) return peak.error();
  if (peak.value()) report.peak = {peak.value()->players, peak.value()->start};
  return report;
}

// Gives none for a name without any session. A player known only outside the range still gets a
// report, with first and last times over the whole table but no playtime or sessions in the range.
Result<std::optional<PlayerReport>> getPlayer(Database& db, std::string_view name,
                                              const PlayersRange& range) {
  Result<Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  sqlite3* connection = lease.value().get();
  const sql::ConnectionLock lock(connection);
  std::optional<PlayerReport> report;
  Status status = eachRow(
      connection,
      std::string("SELECT min(first_seen), max(last_seen), total(CASE WHEN ended >= ?1 AND "
                  "first_seen < ?2 THEN ") +
          kClippedPlaytime +
          " END), sum(ended >= ?1 AND first_seen < ?2) FROM player_sessions WHERE name = ?3",
      range,
      [&](sqlite3_stmt* stmt) {
        // An aggregate without grouping gives a row even when nothing matches; its NULL minimum
        // shows that the name is unknown.
        if (sqlite3_column_type(stmt, 0) == SQLITE_NULL) return;
        report = PlayerReport{std::string(name),
                              sqlite3_column_int64(stmt, 0),
                              sqlite3_column_int64(stmt, 1),
                              sqlite3_column_int64(stmt, 2),
                              sqlite3_column_int64(stmt, 3),
                              {}};
      },
      name);
  if (!status.ok()) return status.error();
  if (!report) return report;
  status = eachRow(
      connection,
      "SELECT first_seen, last_seen, ended FROM player_sessions WHERE name = ?3 AND ended >= ?1 "
      "AND first_seen < ?2 ORDER BY first_seen DESC LIMIT " +
          std::to_string(kSessionsListed),
      range,
      [&](sqlite3_stmt* stmt) {
        // The listed times are the stored ones, not clipped, so they can reach past the range.
        report->sessions.push_back({report->name, sqlite3_column_int64(stmt, 0),
                                    sqlite3_column_int64(stmt, 1), sqlite3_column_int64(stmt, 2)});
      },
      name);
  if (!status.ok()) return status.error();
  return report;
}

// Splits each session at the midnights of the wall clock. One from 86000 to 87000 gives 400
// seconds to day 0 and 600 to day 86400, and counts as a session in both, so the daily counts can
// add up to more than the number of sessions.
Result<std::vector<PlayerDay>> getPlayerDays(Database& db, std::string_view name,
                                             const PlayersRange& range) {
  constexpr int64_t kDay = 86400;
  Result<Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  sqlite3* connection = lease.value().get();
  const sql::ConnectionLock lock(connection);
  std::map<int64_t, PlayerDay> days;
  const Status status = eachRow(
      connection,
      "SELECT max(first_seen, ?1), min(ended, ?2) FROM player_sessions WHERE name = ?3 AND "
      "ended >= ?1 AND first_seen < ?2",
      range,
      [&](sqlite3_stmt* stmt) {
        const int64_t start = sqlite3_column_int64(stmt, 0);
        const int64_t end = sqlite3_column_int64(stmt, 1);
        // The remainder is made positive so that times before 1970 round down as well: -10 belongs
        // to the day starting at -86400.
        const int64_t firstDay = start - (((start % kDay) + kDay) % kDay);
        if (start >= range.to) return;
        // The first day is taken even when the session has no length, so a player seen in a single
        // sample still counts. A session ending exactly at midnight does not reach the next day.
        for (int64_t day = firstDay; day == firstDay || day < end; day += kDay) {
          PlayerDay& entry = days.try_emplace(day, PlayerDay{day, 0, 0}).first->second;
          entry.playtime += std::max<int64_t>(0, std::min(end, day + kDay) - std::max(start, day));
          ++entry.sessions;
        }
      },
      name);
  if (!status.ok()) return status.error();
  std::vector<PlayerDay> byDay;
  byDay.reserve(days.size());
  // The map is ordered by day, so the result runs from the oldest on; days without a session are
  // absent.
  for (const auto& [day, entry] : days) byDay.push_back(entry);
  return byDay;
}

// Lists each matching name once, in order, up to kPlayersFound. The comparison is by bytes, so
// upper and lower case differ and characters such as % have no special meaning; an empty prefix
// matches the names of all players in the range.
Result<std::vector<std::string>> findPlayers(Database& db, std::string_view prefix,
                                             const PlayersRange& range) {
  Result<Database::Lease> lease = db.lend();
  if (!lease) return lease.error();
  sqlite3* connection = lease.value().get();
  const sql::ConnectionLock lock(connection);
  std::vector<std::string> names;
  // The names from the prefix up to the prefix and the last character Unicode has: one stretch
  // of the key's index, whatever the prefix holds.
  const Status error = eachRow(
      connection,
      "SELECT DISTINCT name FROM player_sessions WHERE name >= ?3 AND name < ?3 || char(1114111) "
      "AND ended >= ?1 AND first_seen < ?2 ORDER BY name LIMIT " +
          std::to_string(kPlayersFound),
      range, [&](sqlite3_stmt* stmt) { names.push_back(columnText(stmt, 0)); }, prefix);
  if (!error.ok()) return error.error();
  return names;
}

}  // namespace corvane::store
