#pragma once
// The series of a scrape: the live status, the counters the other modules keep, and the process's
// own figures, read into one Reading and written in the exposition format.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metrics/process_stats.h"
#include "monitor/counters.h"
#include "monitor/live_status.h"
#include "rcon/counters.h"
#include "web/counters.h"
#include "web/request_counts.h"
#include "web/router.h"

namespace corvane::metrics {

struct Reading {
  monitor::LiveStatus status;
  uint64_t rconConnectsSucceeded = 0;
  // By rcon::ConnectFailure.
  std::array<uint64_t, std::tuple_size_v<decltype(rcon::RconCounters::connectsFailed)>>
      rconConnectsFailed{};
  uint64_t rconCommandErrors = 0;
  uint64_t samplesStored = 0;
  uint64_t sampleErrors = 0;
  std::vector<monitor::AlertCount> alerts;
  std::vector<std::string> routes;  // route i + 1 of `requests`
  std::vector<web::RequestCounts::Count> requests;
  int64_t feedConnections = 0;
  std::optional<ProcessStats> process;
};

struct SeriesOptions {
  std::string version;        // of corvane_build_info
  bool playerSeries = false;  // one corvane_player_online{name} per player online
};

// Everything as it stands now. The live status is a copy taken under its short lock; the
// counters are read as atomics, so a scrape never waits for the poller or the sampler.
Reading takeReading(const web::Router& router, const web::WebCounters& web);

// The exposition of one reading. TPS and MSPT are left out while the server is offline or gives
// none; the players are 0 while it is offline.
std::string writeSeries(const Reading& reading, const SeriesOptions& options);

}  // namespace corvane::metrics
