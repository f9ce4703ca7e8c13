#include "monitor/monitor.h"

#include "common/clock.h"
#include "common/log.h"
#include "monitor/incident_rebuild.h"
#include "store/forget.h"
#include "store/history_store.h"
#include "store/retention.h"
#include "store/store_file.h"

namespace corvane::monitor {

namespace {

// Each failure of the history store's start stage is a fatal stop with the error text alone.
template <class T>
T orFatal(Result<T> result) {
  if (!result) log::fatal(result.error().text());
  return std::move(result).value();
}

void orFatal(const Status& status) {
  if (!status.ok()) log::fatal(status.error().text());
}

}  // namespace

HistoryReaders startMonitor(const config::ConfigData& config, Sampler& sampler,
                            SampleCounters& sampleCounters, IntervalScheduler& saveCron,
                            size_t readConnections) {
  // The sampler's one writer connection, opened here and kept for the life of the process.
  store::Database db = orFatal(store::Database::open(store::kHistoryPath, {.maxConnections = 1}));
  orFatal(store::prepareHistory(db));
  if (Status status = rebuildIncidents(db, config.Warn.EnabledType,
                                       [](const std::string& line) { log::print(line); });
      !status.ok()) {
    log::println("[ERROR] Cannot find the incidents in the samples:", status.error());
  }
  db.releaseMemory();  // what the incidents' fold read is not read again

  HistoryReaders readers;
  readers.pool = std::make_shared<store::Database>(
      orFatal(store::openReadPool(store::kHistoryPath, readConnections)));
  auto recent = std::make_shared<store::RecentSamples>();
  store::loadRecentSamples(*recent, *readers.pool);
  readers.recent = recent;
  readers.pool->releaseMemory();

  auto writer = std::make_shared<SampleWriter>(std::move(db), std::move(recent), sampleCounters);
  // The intervals are valid constants, so neither registration can fail.
  (void)saveCron.add(kSampleIntervalSeconds, [&sampler, writer] { sampler.run(*writer); });
  if (const int64_t keepDays = config.History.KeepDays; keepDays > 0) {
    // Old rows go through a connection of their own, a small batch at a time, so a deletion never
    // holds the sampler's connection.
    auto pruner = std::make_shared<store::Database>(
        orFatal(store::Database::open(store::kHistoryPath, {.maxConnections = 1})));
    (void)saveCron.add(store::kRetentionIntervalSeconds,
                       [pruner, keepDays] { store::runRetention(*pruner, keepDays); });
  }
  if (const int64_t days = config.Privacy.ForgetAfterDays; days > 0) {
    auto forgetter =
        std::make_shared<store::Database>(orFatal(store::Database::open(store::kHistoryPath, {.maxConnections = 1})));
    (void)saveCron.add(store::kRetentionIntervalSeconds,
                       [forgetter, days] { store::runForgetting(*forgetter, days); });
  }
  saveCron.start();
  return readers;
}

notify::Message momentMessage(Alert alert, const AlertSettings& settings) {
  notify::AlertFacts facts;
  facts.alert = alert;
  facts.time = clock::storageTimeText(std::chrono::system_clock::now());
  facts.server = settings.server;
  facts.threshold = settings.rules.LowTps.Threshold;
  facts.recoverAt = settings.rules.LowTps.RecoverAt.value_or(facts.threshold);
  return notify::compose(std::move(facts), settings.style, settings.language);
}

void announceStart(const std::shared_ptr<const notify::Notifier>& notifier,
                   const AlertSettings& settings) {
  if (!settings.announceStart) return;
  notify::Notifier::post(notifier, momentMessage(Alert::Startup, settings));
}

}  // namespace corvane::monitor
