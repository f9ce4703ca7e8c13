#pragma once
// The monitor start: the part of the process start that brings up the monitoring core on the
// objects that main builds (the sampler, its counters and its scheduler), and the messages that
// are no transition.

#include <cstddef>
#include <memory>

#include "common/scheduler.h"
#include "config/config.h"
#include "monitor/counters.h"
#include "monitor/notify/message.h"
#include "monitor/notify/notifier.h"
#include "monitor/sampler.h"
#include "store/history_store.h"
#include "store/recent_samples.h"

namespace corvane::monitor {

// What the web front reads the history through. Both live as long as their last holder.
struct HistoryReaders {
  std::shared_ptr<store::Database> pool;  // bounded read connections on data/history.db
  std::shared_ptr<const store::RecentSamples> recent;  // the newest samples, kept by the sampler
};

// Read connections when the caller names no number.
inline constexpr size_t kDefaultReadConnections = 4;

// Opens data/history.db and runs its start stage (store/store_file.h: the ping and the table,
// each failure a fatal stop that logs the error text alone; WAL journal mode; the folds of the
// rows that predate the rollups and the players' sessions, each failure logged as "[ERROR] Cannot
// bring the history's rollups up to date: <error>" or "[ERROR] Cannot bring the players' sessions
// up to date: <error>" while monitoring goes on; the rows ahead of the clock logged), loads the
// recent samples, then registers the runs of `sampler` on `saveCron` every 10 seconds (with
// history.keepDays, the retention every hour) and starts `saveCron`. The sampler's store step
// keeps its one writer connection until the process ends, watches the file before each write,
// and counts into `sampleCounters`. `sampler` and `sampleCounters` must outlive every run.
//
// A file that cannot be switched to WAL mode (a connection elsewhere holds a read for longer than
// the busy timeout) stays in its rollback mode: its contents are untouched, the line
// "[ERROR] Cannot switch the history database to WAL journal mode: <error>" is logged, and
// monitoring goes on; readers may then hold up an insert, whose sample waits for the next run.
// The switch is tried again at the next start. Recent samples that cannot be loaded are logged
// ("[ERROR] Cannot load the recent samples, every read goes to the database: <error>").
//
// The read pool opens at most `readConnections` connections, each when first needed.
HistoryReaders startMonitor(const config::ConfigData& config, Sampler& sampler,
                            SampleCounters& sampleCounters, IntervalScheduler& saveCron,
                            size_t readConnections = kDefaultReadConnections);

// Sends the start-up announcement ("【成功】Corvane 监控已上线" in the classic style) through
// `notifier`, without waiting for it, unless warn.announceStart is off. The start calls it last,
// once the listener is bound, so that no failing start announces anything.
void announceStart(const std::shared_ptr<const notify::Notifier>& notifier,
                   const AlertSettings& settings);

// The message of `alert` (Startup or Test) at this moment, in the style of `settings`, with the
// configured threshold and recovery value; nothing is known of the server.
notify::Message momentMessage(Alert alert, const AlertSettings& settings);

}  // namespace corvane::monitor
