#include "metrics/series.h"

#include <string_view>

#include "metrics/exposition.h"
#include "rcon/counters.h"
#include "web/counters.h"

namespace corvane::metrics {
namespace {

// The label values of a connect's result, by rcon::ConnectFailure.
constexpr std::array<std::string_view, std::tuple_size_v<decltype(Reading::rconConnectsFailed)>>
    kConnectFailures = {"refused", "timed_out", "name_not_found", "wrong_password", "error"};

double asDouble(uint64_t n) { return static_cast<double>(n); }

void writeStatus(Exposition& out, const monitor::LiveStatus& status, const SeriesOptions& options) {
  out.family("corvane_up", "gauge", "Whether the game server is online: 1 online, 0 offline.");
  out.sample("corvane_up", status.isOnline ? 1 : 0);
  const bool reading = status.isOnline && status.tpsState == monitor::TpsState::Reading;
  out.family("corvane_tps", "gauge",
             "Ticks per second of the game server (1-minute average where it gives one).");
  if (reading) out.sample("corvane_tps", status.tps);
  // MSPT in the base unit that Prometheus names advise.
  out.family("corvane_tick_duration_seconds", "gauge",
             "Mean time per tick (MSPT / 1000), where the server's kind gives it.");
  if (reading && status.mspt) out.sample("corvane_tick_duration_seconds", *status.mspt / 1000);
  out.family("corvane_players_online", "gauge", "Players online.");
  out.sample("corvane_players_online", static_cast<double>(status.onlinePlayer));
  out.family("corvane_players_max", "gauge", "Player capacity of the game server.");
  out.sample("corvane_players_max", static_cast<double>(status.maxPlayer));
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
  out.family("corvane_rcon_command_errors_total", "counter",
             "RCON commands that failed or were answered in a form that could not be read.");
  out.sample("corvane_rcon_command_errors_total", asDouble(r.rconCommandErrors));
  out.family("corvane_samples_stored_total", "counter", "Samples stored in the history.");
  out.sample("corvane_samples_stored_total", asDouble(r.samplesStored));
  out.family("corvane_sample_errors_total", "counter",
             "Sampler runs whose sample could not be stored at once.");
  out.sample("corvane_sample_errors_total", asDouble(r.sampleErrors));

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
  out.family("corvane_feed_connections", "gauge", "WebSocket history feed connections open.");
  out.sample("corvane_feed_connections", static_cast<double>(r.feedConnections));
}

void writeProcess(Exposition& out, const ProcessStats& p) {
  out.family("process_cpu_seconds_total", "counter",
             "Total user and system CPU time spent in seconds.");
  out.sample("process_cpu_seconds_total", p.cpuSeconds);
  out.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  out.sample("process_resident_memory_bytes", p.residentBytes);
  out.family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
  out.sample("process_virtual_memory_bytes", p.virtualBytes);
  out.family("process_start_time_seconds", "gauge",
             "Start time of the process since unix epoch in seconds.");
  out.sample("process_start_time_seconds", p.startTimeSeconds);
  out.family("process_open_fds", "gauge", "Number of open file descriptors.");
  out.sample("process_open_fds", p.openFds);
  out.family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
  out.sample("process_max_fds", p.maxFds);
}

}  // namespace

Reading takeReading(const web::Router& router, const web::WebCounters& web) {
  Reading r;
  r.status = monitor::copyLiveStatus();
  const rcon::RconCounters& rcon = rcon::counters();
  r.rconConnectsSucceeded = rcon.connectsSucceeded.load(std::memory_order_relaxed);
  for (size_t i = 0; i < r.rconConnectsFailed.size(); ++i) {
    r.rconConnectsFailed[i] = rcon.connectsFailed[i].load(std::memory_order_relaxed);
  }
  r.rconCommandErrors = rcon.commandErrors.load(std::memory_order_relaxed);
  r.samplesStored = monitor::sampleCounters().stored.load(std::memory_order_relaxed);
  r.sampleErrors = monitor::sampleCounters().errors.load(std::memory_order_relaxed);
  r.alerts = monitor::alertCounts();
  r.routes = router.patterns();
  r.requests = router.requestCounts().read();
  r.feedConnections = web.feedConnections.load(std::memory_order_relaxed);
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
