#pragma once
// The history store: every sample of the live status, one row per sample in the table `data` of
// the SQLite file data/history.db, keyed by its storage time text. Rows are only ever inserted.
//
// The connection pool lives in store_pool.h, the conversion of rows to records and back in
// stored_rows.h, and the records' JSON forms in store_json.h; this header brings all three, as
// every user of the store needs them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "store/store_json.h"
#include "store/store_pool.h"
#include "store/stored_rows.h"

namespace corvane::store {

// The history file, relative to the working directory. Its folder must already exist.
inline constexpr const char* kHistoryPath = "data/history.db";

// The table statement of the start stage. An existing table `data` is used as it is.
inline constexpr std::string_view kCreateTable =
    "\n\tCREATE TABLE IF NOT EXISTS data (\n\t\ttime_index DATETIME NOT NULL PRIMARY KEY,\n"
    "\t\tonline BOOLEAN,\n\t\ttps INTEGER,\n\t\tonline_player INTEGER,\n\t\tmax_player INTEGER,\n"
    "\t\tplayer_list TEXT\n\t);\n\t";

// Brings the file's tables to the layout this build reads (store/migrations.h): the first version
// runs kCreateTable, then creates the rollup tables beside it where they are missing (store/
// rollups.h), and only the table `data` can fail it.
Status createTable(Database& db);

// The progress lines of the start's folds, which may take a while over a long history.
using ProgressLine = std::function<void(const std::string&)>;

// Inserts one sample and folds it into the rollups, in one transaction (a savepoint inside one
// the caller holds); an unknown TPS is stored as NULL. A storage time text already stored fails
// with SQLite's primary-key constraint error, and the stored row stays as it was.
Status saveData(Database& db, const Sample& sample);

// What became of the samples given to saveSamples.
struct SaveOutcome {
  // A failure that may pass (the file locked or busy, the disk full, an I/O error, the file not
  // openable, memory short): nothing was stored, and every sample may be given again later.
  Status transient;
  // Otherwise every sample is stored but these, each refused for a reason that trying again
  // cannot fix (its time already stored, a table of another shape): index and error.
  std::vector<std::pair<size_t, Error>> refused;
};

// Stores `samples` in this order in one transaction, each with saveData's statement, and folds
// each stored row into the rollups in the same transaction (a fold that may pass fails the whole
// store as transient).
SaveOutcome saveSamples(Database& db, std::span<const Sample> samples);

// Every sample later than `t` (strictly), oldest first, each handed to `onRow` as it is read, so
// a caller that writes the samples out holds only its output. On an error, the samples already
// handed over belong to a failed read: the caller discards what it made of them.
using RowSink = std::function<void(const ServerData&)>;
Status getLaterData(Database& db, const clock::ZonedTime& t, const RowSink& onRow);

// A sample with the raw `time_index` text it is stored under.
using KeyedRowSink = std::function<void(std::string_view timeIndex, const ServerData&)>;

// One page of getLaterData, for replies sent piece by piece: at most `limit` samples whose
// `time_index` text is later than `after` (compared byte by byte, as the read compares), oldest
// first, each with its raw `time_index` text. The first page of the samples later than `t` is
// after clock::storageTimeText(t); each next page is after the last text the one before gave.
// Each page is a statement of its own, so no read stays open between pages, and the pages joined
// hold the rows of one getLaterData in its order (a row stored meanwhile is included when it
// comes after the page reached so far), since `time_index` is the table's unique key. Errors as
// getLaterData's.
Status getLaterPage(Database& db, std::string_view after, size_t limit, const KeyedRowSink& onRow);

// The up to `limit` samples with the greatest `time_index` texts, newest first, as a later read
// gives them: every row that any getLaterData can return is among the candidates.
Status getNewestData(Database& db, size_t limit, const KeyedRowSink& onRow);

// The up to 60 samples that come last before `t` (strictly), oldest first.
Result<std::vector<ServerData>> getEarlierData(Database& db, const clock::ZonedTime& t);

// The oldest sample later than `t` (strictly) with its player list, or none: one lookup in the
// key's index.
Result<std::optional<DetailedInfo>> getDetailedData(Database& db, const clock::ZonedTime& t);

// Reverses `list` in place.
void reverse(std::vector<ServerData>& list);

}  // namespace corvane::store
