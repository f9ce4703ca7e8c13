#pragma once
// Rollups of the history: per-minute and per-hour aggregates of the samples in `data`, kept in
// tables of their own in the same file, and the range read that answers a span of any length in
// a bounded number of buckets from the finest of raw rows, minutes or hours that fits.
//
// Every row the store inserts is folded into both rollups in the insert's own transaction, so a
// crash leaves rows and rollups consistent. Rows that predate the rollups (a file written before
// they existed, or by another tool) lie after the rollups' high-water mark, the greatest
// time_index folded so far, and are folded in at start. A rollup table that is missing or of
// another shape is rebuilt from `data`. The samples each rollup holds are counted in
// history_marks beside the mark, in the transactions that fold them, so that the start checks
// the rollups by a few rows however long the history: totals that disagree with one another or
// with their tables make it rebuild both, and a file folded before the totals were kept has its
// tables measured once.
//
// A bucket's key is its start in whole units (minutes or hours) of the stored wall-clock digits
// counted as UTC seconds. A time_index text that SQLite's date functions cannot read is in no
// rollup. TPS aggregates count only online samples with a TPS reading, MSPT ones the samples
// with tick times (tick_times, keyed by the same time_index).

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "store/history_store.h"

namespace corvane::store {

// Creates the rollup tables, the high-water marks and the sessions table where they are missing.
Status createRollupTables(sqlite3* connection);

// The second layout: the MSPT columns added to rollup tables that lack them (0 samples in every
// bucket folded before), on a file whose tick_times table is new.
Status addMsptColumns(sqlite3* connection);

// Folds the row just stored for `sample` into both rollups and moves the mark past it, and moves
// the players' sessions on by it (sessions.h); runs inside the caller's transaction, on the
// connection that stored the row. A failure leaves the caller's transaction as it was before the
// call. Only a failure that may pass is returned (the caller's transaction should then be given
// up); one that cannot pass keeps the row and leaves notes that make the next start rebuild both.
Status foldStoredRow(sqlite3* connection, const Sample& sample);

// Before the sampler's first run: rebuilds a rollup table that is missing or of another shape,
// then folds every row after the mark in batches of their own transactions, handing a progress
// line to `progress` before the first batch and after each one.
Status foldPendingRows(Database& db, const ProgressLine& progress);

// ---- The range read ----

inline constexpr int64_t kMaxRangePoints = 2000;

enum class RangeSource { Raw, Minute, Hour };

// How a range is answered: the source, and the buckets' common width and first start, in
// seconds of wall-clock digits. The span covered is [from, to), widened to whole source units.
struct RangePlan {
  RangeSource source = RangeSource::Raw;
  int64_t from = 0;
  int64_t to = 0;
  int64_t bucketSeconds = 0;
};

// The plan for [from, to) in at most `points` buckets: the widest bucket needed is
// ceil(span / points); raw rows answer below a minute, the minute rollup below an hour, the hour
// rollup from there on, the width rounded up to whole units of its source. Refuses a range whose
// end is not after its start, and `points` outside 1..kMaxRangePoints.
Result<RangePlan> planRange(const clock::ZonedTime& from, const clock::ZonedTime& to,
                            int64_t points);

// The aggregates of one bucket; buckets without samples are not given.
struct RangeBucket {
  clock::ZonedTime start;
  int64_t samples = 0;
  int64_t onlineSamples = 0;
  int64_t tpsSamples = 0;  // online samples with a TPS reading
  std::optional<double> tpsMin, tpsAvg, tpsMax;
  int64_t playersMax = 0;
  double playersAvg = 0;  // over every sample, an offline one counting 0
  int64_t capacity = 0;   // the greatest capacity among the online samples, 0 without any
  int64_t msptSamples = 0;  // samples with tick times
  std::optional<double> msptAvg = std::nullopt;  // none without tick times
  std::optional<double> msptMax = std::nullopt;
};

struct RangeData {
  RangePlan plan;
  std::vector<RangeBucket> buckets;  // oldest first
};

// Reads `plan`, merging the source's rows into buckets in SQL.
Result<RangeData> getRangeData(Database& db, const RangePlan& plan);

}  // namespace corvane::store
