#pragma once
// Retention of raw samples: with history.keepDays set, rows of `data` older than that many days
// are deleted once an hour, a small batch per transaction so the sampler's insert never waits
// long; the rollups and the players' sessions are kept, so long ranges and playtime still reach
// back past the deleted rows.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "store/history_store.h"

namespace corvane::store {

inline constexpr size_t kRetentionBatchRows = 2000;
inline constexpr int64_t kRetentionIntervalSeconds = 3600;

// Deletes every row of `data` whose time_index text is before `before` (compared as texts, as
// every read compares), oldest first, at most `batch` rows per transaction, and the tick times
// stored beside them. How many rows of `data` went.
Result<int64_t> deleteRowsBefore(Database& db, std::string_view before,
                                 size_t batch = kRetentionBatchRows);

// One retention run at the local time now: deletes what is older than `keepDays` days and logs
// "[INFO] Deleted N samples older than TIME (history.keepDays: D)" when any went, or the failure
// as "[ERROR] Cannot delete old samples: <error>". Nothing happens for keepDays 0.
void runRetention(Database& db, int64_t keepDays);

}  // namespace corvane::store
