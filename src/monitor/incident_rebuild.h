#pragma once
// The incidents of a history stored before they were recorded: at start, a file whose table
// `incidents` is empty and was never folded gets them from the samples of `data`, by the rules
// the sampler records them with. What became of their alerts was not stored, so each says
// "unknown". A stretch of more than a minute without samples (nothing was watched) ends every
// incident open before it, as a stop of the process does.

#include "common/result.h"
#include "config/config.h"
#include "store/history_store.h"

namespace corvane::monitor {

// The alert of an incident folded from the samples.
inline constexpr std::string_view kAlertUnknown = "unknown";

// Folds the samples into the incidents once per file, marked in history_marks ("incidents").
// Logs "[INFO] Finding the incidents in N samples..." before and a line with what it found
// after, through `progress`.
Status rebuildIncidents(store::Database& db, const config::EnabledTypeConfig& rules,
                        const store::ProgressLine& progress);

}  // namespace corvane::monitor
