#include "monitor/monitor.h"

#include <malloc.h>

#include "common/clock.h"
#include "common/log.h"
#include "monitor/history_store.h"
#include "monitor/retention.h"
#include "monitor/rollups.h"
#include "monitor/sessions.h"

namespace corvane::monitor {

namespace {

// Each failure of the history store's start stage is a fatal stop with the error text alone.
template <class T>
T orFatal(Result<T> result) {
  if (!result) log::fatal(result.error().text());
  return std::move(result).value();
}

void orFatal(const Status& status) {
  if (status) log::fatal(status->text());
}

}  // namespace

HistoryReaders startMonitor(const config::ConfigData& config, Sampler& sampler,
                            SampleCounters& sampleCounters, IntervalScheduler& saveCron,
                            size_t readConnections) {
  // The sampler's one writer connection, opened here and kept for the life of the process.
  Database db = orFatal(Database::open(kHistoryPath, {.maxConnections = 1}));
  orFatal(db.ping());
  orFatal(createTable(db));
  if (Status error = useWriteAheadLog(db)) {
    log::println("[ERROR] Cannot switch the history database to WAL journal mode:", *error);
  }
  const auto progress = [](const std::string& line) { log::print(line); };
  if (Status error = foldPendingRows(db, progress)) {
    log::println("[ERROR] Cannot bring the history's rollups up to date:", *error);
  }
  if (Status error = foldPendingSessions(db, progress)) {
    log::println("[ERROR] Cannot bring the players' sessions up to date:", *error);
  }
  // What the folds read is not read again: SQLite's caches go back to the allocator, and the
  // allocator's free pages to the system (a year's fold leaves some 3 MiB of them).
  db.releaseMemory();
  malloc_trim(0);

  HistoryReaders readers;
  readers.pool = std::make_shared<Database>(orFatal(openReadPool(kHistoryPath, readConnections)));
  auto recent = std::make_shared<RecentSamples>();
  if (Status error = recent->load(*readers.pool)) {
    log::println("[ERROR] Cannot load the recent samples, every read goes to the database:",
                 *error);
  }
  readers.recent = recent;
  readers.pool->releaseMemory();

  auto writer = std::make_shared<SampleWriter>(std::move(db), std::move(recent), sampleCounters);
  // The intervals are valid constants, so neither registration can fail.
  (void)saveCron.add(kSampleIntervalSeconds, [&sampler, writer] { sampler.run(*writer); });
  if (const int64_t keepDays = config.History.KeepDays; keepDays > 0) {
    // Old rows go through a connection of their own, a small batch at a time, so a deletion never
    // holds the sampler's connection.
    auto pruner =
        std::make_shared<Database>(orFatal(Database::open(kHistoryPath, {.maxConnections = 1})));
    (void)saveCron.add(kRetentionIntervalSeconds,
                       [pruner, keepDays] { runRetention(*pruner, keepDays); });
  }
  saveCron.start();
  return readers;
}

notify::Message momentMessage(Alert alert, const AlertSettings& settings) {
  notify::AlertFacts facts;
  facts.alert = alert;
  facts.time = clock::storageTimeText(std::chrono::system_clock::now());
  facts.server = settings.server;
  facts.threshold = settings.rules.LowTps.Threold;
  facts.recoverAt = settings.rules.LowTps.RecoverAt.value_or(facts.threshold);
  return notify::compose(std::move(facts), settings.style, settings.language);
}

void announceStart(const std::shared_ptr<const notify::Notifier>& notifier,
                   const AlertSettings& settings) {
  if (!settings.announceStart) return;
  notify::Notifier::post(notifier, momentMessage(Alert::Startup, settings));
}

}  // namespace corvane::monitor
