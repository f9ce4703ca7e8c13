#include "metrics/series.h"

#include <string_view>

#include "metrics/exposition.h"

namespace corvane::metrics {
namespace {

// The label values of a connect's result, by rcon::ConnectFailure.
constexpr std::array<std::string_view, std::tuple_size_v<decltype(Reading::rconConnectsFailed)>>
    kConnectFailures = {"refused", "timed_out", "name_not_found", "wrong_password", "error"};

double asDouble(uint64_t n) { return static_cast<double>(n); }

// A family of one sample without labels; of none while `value` is unknown.
void single(Exposition& out, std::string_view name, std::string_view type, std::string_view help,
            std::optional<double> value) {
  out.family(name, type, help);
  if (value) out.sample(name, *value);
}

void writeStatus(Exposition& out, const monitor::LiveStatus& status, const SeriesOptions& options) {
  single(out, "corvane_up", "gauge", "Whether the game server is online: 1 online, 0 offline.",
         status.isOnline ? 1 : 0);
  const bool reading = status.isOnline && status.tpsState == monitor::TpsState::Reading;
  single(out, "corvane_tps", "gauge",
         "Ticks per second of the game server (1-minute average where it gives one).",
         reading ? std::optional(status.tps) : std::nullopt);
  // MSPT in the base unit that Prometheus names advise: one sample where the kind reads one mean,
  // one per window where it reads several (Paper's "mspt").
  constexpr std::string_view kTickDuration = "corvane_tick_duration_seconds";
  const char* tickHelp = "Mean time per tick (MSPT / 1000), where the server's kind gives it.";
  if (reading && status.msptWindows) {
    out.family(kTickDuration, "gauge", tickHelp);
    for (size_t i = 0; i < status.msptWindows->size(); ++i) {
      out.sample(kTickDuration, (*status.msptWindows)[i].avg / 1000,
                 {{"window", rcon::kMsptWindowNames[i]}});
    }
  } else {
    single(out, kTickDuration, "gauge", tickHelp,
           reading && status.mspt ? std::optional(*status.mspt / 1000) : std::nullopt);
  }
  single(out, "corvane_players_online", "gauge", "Players online.",
         static_cast<double>(status.onlinePlayer));
  single(out, "corvane_players_max", "gauge", "Player capacity of the game server.",
         static_cast<double>(status.maxPlayer));
  if (!options.playerSeries) return;
  out.family("corvane_player_online", "gauge", "1 for each player online, by name.");
  for (const std::string& name : status.playerList) {
    out.sample("corvane_player_online", 1, {{"name", name}});
  }
}

void writeCounters(Exposition& out, const Reading& r) {
  out.family("corvane_rcon_connects_total", "counter",
             "RCON connection attempts, by result: success or why the attempt failed.");
  out.sample("corvane_rcon_connects_total", asDouble(r.rconConnectsSucceeded),
             {{"result", "success"}});
  for (size_t i = 0; i < kConnectFailures.size(); ++i) {
    out.sample("corvane_rcon_connects_total", asDouble(r.rconConnectsFailed[i]),
               {{"result", kConnectFailures[i]}});
  }
  single(out, "corvane_rcon_command_errors_total", "counter",
         "RCON commands that failed or were answered in a form that could not be read.",
         asDouble(r.rconCommandErrors));
  single(out, "corvane_samples_stored_total", "counter", "Samples stored in the history.",
         asDouble(r.samplesStored));
  single(out, "corvane_sample_errors_total", "counter",
         "Sampler runs whose sample could not be stored at once.", asDouble(r.sampleErrors));

  out.family("corvane_alerts_total", "counter",
             "Alert channel messages, by message kind, channel and result.");
  for (const monitor::AlertCount& a : r.alerts) {
    out.sample("corvane_alerts_total", asDouble(a.count),
               {{"kind", a.kind},
                {"channel", a.channel},
                {"result", a.delivered ? "success" : "failure"}});
  }

  out.family("corvane_http_requests_total", "counter",
             "HTTP requests answered, by route (\"router\" for the router's own redirects and "
             "refusals) and status code.");
  for (const web::RequestCounts::Count& c : r.requests) {
    const std::string_view handler = c.route == 0 || c.route > r.routes.size()
                                         ? std::string_view("router")
                                         : std::string_view(r.routes[c.route - 1]);
    const std::string code = c.status == 0 ? "other" : std::to_string(c.status);
    out.sample("corvane_http_requests_total", asDouble(c.count),
               {{"handler", handler}, {"code", code}});
  }
  single(out, "corvane_feed_connections", "gauge", "WebSocket history feed connections open.",
         static_cast<double>(r.feedConnections));
}

void writeProcess(Exposition& out, const ProcessStats& p) {
  single(out, "process_cpu_seconds_total", "counter",
         "Total user and system CPU time spent in seconds.", p.cpuSeconds);
  single(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
         p.residentBytes);
  single(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
         p.virtualBytes);
  single(out, "process_start_time_seconds", "gauge",
         "Start time of the process since unix epoch in seconds.", p.startTimeSeconds);
  single(out, "process_open_fds", "gauge", "Number of open file descriptors.", p.openFds);
  single(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.", p.maxFds);
}

}  // namespace

Sources::Sources(const monitor::SharedLiveStatus& liveStatus,
                 const rcon::RconCounters& rconCounters, const web::WebCounters& webCounters,
                 const monitor::SampleCounters& sampleCounters,
                 const monitor::AlertCounts& alertCounts, const web::Router& router)
    : liveStatus_(liveStatus),
      rconCounters_(rconCounters),
      webCounters_(webCounters),
      sampleCounters_(sampleCounters),
      alertCounts_(alertCounts),
      router_(router) {}

Reading Sources::takeReading() const {
  Reading r;
  r.status = liveStatus_.copy();
  r.rconConnectsSucceeded = rconCounters_.connectsSucceeded.load(std::memory_order_relaxed);
  for (size_t i = 0; i < r.rconConnectsFailed.size(); ++i) {
    r.rconConnectsFailed[i] = rconCounters_.connectsFailed[i].load(std::memory_order_relaxed);
  }
  r.rconCommandErrors = rconCounters_.commandErrors.load(std::memory_order_relaxed);
  r.samplesStored = sampleCounters_.stored.load(std::memory_order_relaxed);
  r.sampleErrors = sampleCounters_.errors.load(std::memory_order_relaxed);
  r.alerts = alertCounts_.read();
  r.routes = router_.patterns();
  r.requests = router_.requestCounts().read();
  r.feedConnections = webCounters_.feedConnections.load(std::memory_order_relaxed);
  r.process = readProcessStats();
  return r;
}

std::string writeSeries(const Reading& reading, const SeriesOptions& options) {
  Exposition out;
  out.family("corvane_build_info", "gauge", "Always 1; the version of this Corvane as a label.");
  out.sample("corvane_build_info", 1, {{"version", options.version}});
  writeStatus(out, reading.status, options);
  writeCounters(out, reading);
  if (reading.process) writeProcess(out, *reading.process);
  return out.text();
}

}  // namespace corvane::metrics
