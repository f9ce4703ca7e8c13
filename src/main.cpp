// The process entry: the start sequence and the route table.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "cli/command_line.h"
#include "common/host_port.h"
#include "common/log.h"
#include "common/memory_return.h"
#include "common/scheduler.h"
#include "common/unique_fd.h"
#include "common/worker_pool.h"
#include "config/config.h"
#include "control/commands.h"
#include "metrics/listener.h"
#include "monitor/counters.h"
#include "monitor/live_status.h"
#include "monitor/monitor.h"
#include "monitor/notify/notifier.h"
#include "monitor/quiet.h"
#include "monitor/sampler.h"
#include "rcon/counters.h"
#include "rcon/poller.h"
#include "web/access.h"
#include "web/badge.h"
#include "web/counters.h"
#include "web/history_feed.h"
#include "web/history_reader.h"
#include "web/http_server.h"
#include "web/login.h"
#include "web/router.h"
#include "web/static_files.h"
#include "web/status_api.h"

namespace {

using namespace corvane;

// A listener failed: the one end of the process besides a fatal stop. Written straight to
// standard error in one piece, without the logger's prefix: the error, then the address and the
// settings it came from, one a line.
[[noreturn]] void panic(const Error& error, const std::string& address,
                        const std::string& settings) {
  const std::string text =
      "panic: " + error.text() + "\n\n" + "listener address: " + address + "\n" + settings;
  writeAll(STDERR_FILENO, text);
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

}  // namespace

int main(int argc, char** argv) {
  // The help, the version and the subcommands end here; so does a wrong command line.
  if (const std::optional<int> status = cli::runCommandLine(argc, argv)) return *status;
  raiseDescriptorLimit();
  tuneAllocator();
  // The two schedulers, the poller's and the sampler's, exist empty and stopped from here on, each
  // with its timer thread and its run threads.
  IntervalScheduler Cron;
  IntervalScheduler saveCron;

  // Monitor start: configuration (the one read of config.yml) and the log level it sets; the
  // live status (offline, nothing known), the notifier, the sampler with its alert state; the
  // history database and the sampler's runs; then the poller. Everything built here lives until the
  // process ends: main never returns from serving, so no object is torn down under a thread that
  // still uses it. The web front reads the history on threads of its own, so that no event loop
  // waits on it, each with a read connection of its own: one per processor for reads of a sample
  // or a page, and half as many for reads over a range, which never hold up the first.
  const config::ConfigData GlobalConfig = config::Load();
  log::setLevel(GlobalConfig.Log.Level);
  // The address ranges of the configuration are read with it: one that does not read stops the
  // start as any invalid setting does.
  Result<web::ServerOptions> webOptions = web::serverOptionsFrom(GlobalConfig.Web);
  if (!webOptions) log::fatal("Error parsing YAML data: " + webOptions.error().text());
  Result<web::AddressRanges> scrapers =
      web::AddressRanges::parse(GlobalConfig.Metrics.Allow, "metrics.allow");
  if (!scrapers) log::fatal("Error parsing YAML data: " + scrapers.error().text());
  monitor::SharedLiveStatus liveStatus(GlobalConfig.Privacy.HiddenPlayers);
  const auto notifier = std::make_shared<const monitor::notify::Notifier>(GlobalConfig.Warn);
  const monitor::AlertSettings alertSettings = monitor::alertSettingsFrom(GlobalConfig);
  monitor::Quiet quiet(GlobalConfig.Warn.Maintenance, monitor::kMutePath);
  monitor::Sampler sampler(alertSettings, liveStatus, notifier, quiet);
  monitor::SampleCounters sampleCounters;
  const size_t historyThreads = std::max<size_t>(web::processorsAvailable(), 2);
  const size_t rangeThreads = std::max<size_t>(web::processorsAvailable() / 2, 1);
  const monitor::HistoryReaders history = monitor::startMonitor(
      GlobalConfig, sampler, sampleCounters, saveCron, historyThreads + rangeThreads);
  // What a burst of clients leaves behind goes back every 5 s, on the sampler's scheduler: the
  // page caches of the read connections it filled, then the free pages in malloc's heaps.
  (void)saveCron.add(5, [pool = history.pool] {
    pool->releaseMemory();
    returnFreeMemory();
  });
  // corvane mute, unmute, status and forget reach the process through data/control.sock.
  const auto controlSocket =
      control::startControl({quiet, liveStatus, sampler, history.pool.get()});
  rcon::RconCounters rconCounters;
  rcon::Poller poller(
      rcon::pollerOptionsFrom(GlobalConfig.Rcon),
      [&liveStatus](const rcon::StatusEvent& event) { liveStatus.callback(event); }, rconCounters);
  rcon::InitRcon(poller, Cron);

  WorkerPool historyWorkers(historyThreads);
  WorkerPool rangeWorkers(rangeThreads);
  web::HistoryReader historyReader(*history.pool, historyWorkers, rangeWorkers,
                                   history.recent.get());

  // Who may see what (web.access, web.viewers, web.tokens); the login and logout forms exist
  // only where there are viewers to log in.
  Result<std::shared_ptr<web::Access>> access = web::Access::from(GlobalConfig.Web);
  if (!access) log::fatal("Error parsing YAML data: " + access.error().text());
  web::WebCounters webCounters;
  web::Router router;
  router.handle("/ws",
                web::WebSocketHandler(historyReader, web::feedOptionsFrom(GlobalConfig.Web),
                                      webCounters, web::kClientLinesPerSecond, access.value()));
  router.handle("/api/", web::APIHandler(web::serverInfoFrom(GlobalConfig.ServerInfo),
                                         web::thresholdsFrom(GlobalConfig.Warn,
                                                             monitor::kSampleIntervalSeconds),
                                         historyReader, access.value()));
  router.handle("/badge.svg",
                web::BadgeHandler(
                    GlobalConfig.ServerInfo.Name,
                    web::thresholdsFrom(GlobalConfig.Warn, monitor::kSampleIntervalSeconds),
                    [&liveStatus] {
                      const monitor::LiveStatus live = liveStatus.copy();
                      const bool reading = live.tpsState == monitor::TpsState::Reading;
                      return web::ServerGlance{live.isOnline,
                                               reading ? std::optional(live.tps) : std::nullopt,
                                               live.onlinePlayer, live.maxPlayer};
                    },
                    access.value(), GlobalConfig.Web.BadgePublic));
  router.handle("/", web::gatedPages(access.value(), web::IndexHandler));
  if (access.value()->hasViewers()) {
    router.handle("/login", web::LoginHandler(access.value()));
    router.handle("/logout", web::LogoutHandler(access.value()));
  }

  const std::string address = hostPortText(GlobalConfig.Web.Host, GlobalConfig.Web.Port);
  log::print("[INFO] Starting server on " + address + "...");
  web::Server server(
      [&router](web::ResponseWriter& writer, const web::Request& request) {
        return router.serve(writer, request);
      },
      std::move(webOptions).value());
  if (const Status failed = server.listen(address); !failed.ok()) {
    panic(failed.error(), address, webSettings(GlobalConfig.Web));
  }

  // The metrics endpoint, when configured, opens once the web listener has.
  const metrics::Sources metricSources(liveStatus, rconCounters, webCounters, sampleCounters,
                                       notifier->alertCounts(), router);
  std::optional<metrics::MetricsListener> scrapes;
  if (const config::MetricsConfig& m = GlobalConfig.Metrics; !m.Address.empty()) {
    log::print("[INFO] Serving metrics on " + m.Address + "/metrics...");
    // In counts mode no player name leaves the process, the metrics' included.
    const bool playerSeries = m.PlayerSeries && access.value()->mode() != web::AccessMode::Counts;
    scrapes.emplace(metricSources, metrics::SeriesOptions{CORVANE_VERSION, playerSeries},
                    std::move(scrapers).value());
    if (const Status failed = scrapes->listen(m.Address); !failed.ok()) {
      panic(failed.error(), m.Address, metricsSettings(m));
    }
    scrapes->serveInBackground(
        [m](const Error& error) { panic(error, m.Address, metricsSettings(m)); });
  }

  // Announced only once the ports are ours: a start that cannot listen announces nothing.
  monitor::announceStart(notifier, alertSettings);
  const Status failed = server.serve();
  panic(!failed.ok() ? failed.error() : Error("http: serving ended"), address,
        webSettings(GlobalConfig.Web));
}
