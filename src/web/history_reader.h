#pragma once
// How the web front reads the history: every read of the file runs on worker threads, so an
// event loop never waits on SQLite, and a connection's coroutine resumes once the read is done.
// What the window of recent samples holds is answered from memory, on the event loop. Reads over
// a range (range, players, player), which may each take a second on a year of history, run on
// workers of their own, so that a crowd of them never holds up a read of one sample or one page.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "common/worker_pool.h"
#include "store/history_store.h"
#include "store/incidents.h"
#include "store/recent_samples.h"
#include "store/rollups.h"
#include "store/sessions.h"

namespace corvane::web {

class ResponseData;

class HistoryReader {
 public:
  // Reads through `db` on the threads of `workers`, those over a range on `rangeWorkers`, and
  // from `recent` where it covers the read; all must outlive the reader. `db` must allow as many
  // connections as the two pools have threads, so that neither waits for one the other holds.
  HistoryReader(store::Database& db, WorkerPool& workers, WorkerPool& rangeWorkers,
                const store::RecentSamples* recent = nullptr)
      : db_(db), workers_(workers), rangeWorkers_(rangeWorkers), recent_(recent) {}

  // Whether the file can be read at all.
  boost::asio::awaitable<Status> ping();
  // The oldest sample after `t`, with its player list, or none.
  boost::asio::awaitable<Result<std::optional<store::DetailedInfo>>> detailed(
      const clock::ZonedTime& t);
  // The up to 60 samples that come last before `t`, oldest first.
  boost::asio::awaitable<Result<std::vector<store::ServerData>>> earlier(const clock::ZonedTime& t);

  // The buckets of a planned range, merged by the store from the source the plan names.
  boost::asio::awaitable<Result<store::RangeData>> range(const store::RangePlan& plan);

  // What the players did in a range, and what one of them did.
  boost::asio::awaitable<Result<store::PlayersReport>> players(const store::PlayersRange& range);
  boost::asio::awaitable<Result<std::optional<store::PlayerReport>>> player(
      const std::string& name, const store::PlayersRange& range);

  // One player's time in the range, day by day.
  boost::asio::awaitable<Result<std::vector<store::PlayerDay>>> playerDays(
      const std::string& name, const store::PlayersRange& range);

  // The names with a session in the range that begin with `prefix`.
  boost::asio::awaitable<Result<std::vector<std::string>>> findPlayers(
      const std::string& prefix, const store::PlayersRange& range);

  // The incidents of a range, newest first.
  boost::asio::awaitable<Result<store::IncidentsReport>> incidents(
      const store::PlayersRange& range);

  // Where a read of every sample after a time has got to: the stored time text of the last
  // sample written (at first, the storage time text of the time asked for).
  struct LaterCursor {
    std::string after;
    bool done = false;
  };
  // Writes the next samples after cursor.after into `out`, at most `rows` of them, and moves the
  // cursor on; sets done once the last one is written.
  boost::asio::awaitable<Status> later(LaterCursor& cursor, ResponseData& out, size_t rows);

 private:
  store::Database& db_;
  WorkerPool& workers_;
  WorkerPool& rangeWorkers_;
  const store::RecentSamples* recent_;
};

}  // namespace corvane::web
