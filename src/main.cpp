// The process entry: the start sequence and the route table.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/log.h"
#include "common/memory_return.h"
#include "common/scheduler.h"
#include "config/config.h"
#include "metrics/listener.h"
#include "monitor/counters.h"
#include "monitor/live_status.h"
#include "monitor/monitor.h"
#include "monitor/notify/notifier.h"
#include "monitor/sampler.h"
#include "rcon/counters.h"
#include "rcon/poller.h"
#include "web/counters.h"
#include "web/history_feed.h"
#include "web/history_reader.h"
#include "web/http_server.h"
#include "web/router.h"
#include "web/static_files.h"
#include "web/status_api.h"
#include "web/worker_pool.h"

namespace {

using namespace corvane;

// A listener failed: the one end of the process besides a fatal stop. Written straight to
// standard error in one piece, without the logger's prefix: the error, then the address and the
// settings it came from, one a line.
[[noreturn]] void panic(const Error& error, const std::string& address,
                        const std::string& settings) {
  const std::string text =
      "panic: " + error.text() + "\n\n" + "listener address: " + address + "\n" + settings;
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  std::_Exit(2);
}

// Every connection holds a descriptor, so the soft limit (often 1024) is raised to the hard one,
// which is what the host allows this process.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

std::string webSettings(const config::WebConfig& web) {
  return "web.host: \"" + web.Host + "\"\nweb.port: " + std::to_string(web.Port) + "\n";
}

std::string metricsSettings(const config::MetricsConfig& metrics) {
  return "metrics.address: \"" + metrics.Address + "\"\n";
}

// corvane --test-alert: one test message through every configured channel, one line per channel
// on standard output; status 0 when every one was delivered.
int testAlert() {
  const config::ConfigData GlobalConfig = config::Load();
  const monitor::notify::Notifier notifier(GlobalConfig.Warn);
  if (notifier.channels() == 0) {
    std::fputs("no channel is configured (warn.dingtalkBot is disabled, warn.channels is empty)\n",
               stdout);
    return 1;
  }
  bool allDelivered = true;
  for (const auto& [channel, result] : notifier.deliver(monitor::momentMessage(
           monitor::Alert::Test, monitor::alertSettingsFrom(GlobalConfig)))) {
    const std::string line =
        channel + ": " + (result ? "failed: " + result->text() : std::string("delivered")) + "\n";
    std::fputs(line.c_str(), stdout);
    allDelivered = allDelivered && !result;
  }
  std::fflush(stdout);
  return allDelivered ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--test-alert") return testAlert();
  raiseDescriptorLimit();
  tuneAllocator();
  startMemoryReturn(std::chrono::seconds(5));
  // The two schedulers, the poller's and the sampler's, exist empty and stopped from here on.
  IntervalScheduler Cron;
  IntervalScheduler saveCron;

  // Monitor start: configuration (the one read of config.yml) and the log level it sets; the
  // live status (offline, nothing known), the notifier, the sampler with its alert state; the
  // history database and the sampler's runs; then the poller. Everything built here lives until the
  // process ends: main never returns from serving, so no object is torn down under a thread that
  // still uses it. The web front reads the history on threads of its own, one per processor, so
  // that no event loop waits on it, each with a read connection of its own.
  const config::ConfigData GlobalConfig = config::Load();
  log::setLevel(GlobalConfig.Log.Level);
  monitor::SharedLiveStatus liveStatus;
  const auto notifier = std::make_shared<const monitor::notify::Notifier>(GlobalConfig.Warn);
  const monitor::AlertSettings alertSettings = monitor::alertSettingsFrom(GlobalConfig);
  monitor::Sampler sampler(alertSettings, liveStatus, notifier);
  monitor::SampleCounters sampleCounters;
  const size_t historyThreads = std::max<size_t>(web::processorsAvailable(), 2);
  const monitor::HistoryReaders history =
      monitor::startMonitor(GlobalConfig, sampler, sampleCounters, saveCron, historyThreads);
  rcon::RconCounters rconCounters;
  rcon::Poller poller(
      rcon::pollerOptionsFrom(GlobalConfig.Rcon),
      [&liveStatus](std::string_view text) { liveStatus.callback(text); }, rconCounters);
  std::thread([&poller, &Cron] { rcon::InitRcon(poller, Cron); }).detach();

  web::WorkerPool historyWorkers(historyThreads);
  web::HistoryReader historyReader(*history.pool, historyWorkers, history.recent.get());

  web::WebCounters webCounters;
  web::Router router;
  router.handle("/ws", web::WebSocketHandler(historyReader, web::feedOptionsFrom(GlobalConfig.Web),
                                             webCounters));
  router.handle("/api/", web::APIHandler(web::serverInfoFrom(GlobalConfig.ServerInfo),
                                         web::thresholdsFrom(GlobalConfig.Warn,
                                                             monitor::kSampleIntervalSeconds),
                                         historyReader));
  router.handle("/", web::IndexHandler);

  const std::string address = GlobalConfig.Web.Host + ":" + std::to_string(GlobalConfig.Web.Port);
  log::print("[INFO] Starting server on " + address + "...");
  web::Server server(
      [&router](web::ResponseWriter& writer, const web::Request& request) {
        return router.serve(writer, request);
      },
      web::serverOptionsFrom(GlobalConfig.Web));
  if (const Status failed = server.listen(address)) {
    panic(*failed, address, webSettings(GlobalConfig.Web));
  }

  // The metrics endpoint, when configured, opens once the web listener has.
  const metrics::Sources metricSources(liveStatus, rconCounters, webCounters, sampleCounters,
                                       notifier->alertCounts(), router);
  std::optional<metrics::MetricsListener> scrapes;
  if (const config::MetricsConfig& m = GlobalConfig.Metrics; !m.Address.empty()) {
    log::print("[INFO] Serving metrics on " + m.Address + "/metrics...");
    scrapes.emplace(metricSources, metrics::SeriesOptions{CORVANE_VERSION, m.PlayerSeries});
    if (const Status failed = scrapes->listen(m.Address)) {
      panic(*failed, m.Address, metricsSettings(m));
    }
    scrapes->serveInBackground(
        [m](const Error& error) { panic(error, m.Address, metricsSettings(m)); });
  }

  // Announced only once the ports are ours: a start that cannot listen announces nothing.
  monitor::announceStart(notifier, alertSettings);
  const Status failed = server.serve();
  panic(failed ? *failed : Error("http: serving ended"), address, webSettings(GlobalConfig.Web));
}
