#pragma once
// Every source a metrics reading takes, built fresh for a test, and the Sources over them.

#include "metrics/series.h"
#include "monitor/counters.h"
#include "monitor/live_status.h"
#include "rcon/counters.h"
#include "web/counters.h"
#include "web/router.h"

namespace corvane::test {

struct TestSources {
  monitor::SharedLiveStatus liveStatus;
  rcon::RconCounters rconCounters;
  web::WebCounters webCounters;
  monitor::SampleCounters sampleCounters;
  monitor::AlertCounts alertCounts;
  web::Router router;
  metrics::Sources sources{liveStatus,     rconCounters, webCounters,
                           sampleCounters, alertCounts,  router};
};

}  // namespace corvane::test
