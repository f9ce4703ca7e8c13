#include "monitor/monitor.h"

#include "common/log.h"
#include "monitor/dingtalk.h"
#include "monitor/history_store.h"
#include "monitor/sampler.h"

namespace corvane::monitor {

config::ConfigData GlobalConfig;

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

void startMonitor(const config::ConfigData& config) {
  GlobalConfig = config;
  setWarnLevel(warnLevelNormal);
  pushDingTalkBot("【成功】Corvane 监控已上线", "成功消息");

  // The sampler keeps this handle for the life of the process; it is never closed.
  static Database db = orFatal(Database::open(kHistoryPath));
  orFatal(db.ping());
  orFatal(createTable(db));

  saveCron.add(kSampleIntervalSeconds, [] { runSampler(db); });
  saveCron.start();
}

}  // namespace corvane::monitor
