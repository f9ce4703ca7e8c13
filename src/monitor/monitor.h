#pragma once
// The monitor start: the part of the process start that brings up the monitoring core, and the
// core's read-only copy of the configuration.

#include "config/config.h"

namespace corvane::monitor {

// The monitoring core's configuration copy, set once by startMonitor before any thread reads it.
extern config::ConfigData GlobalConfig;

// Keeps `config` as GlobalConfig, sets warnLevel to normal, announces the start to the robot
// ("【成功】Corvane 监控已上线", waited for), opens data/history.db, pings it and creates the
// table (each failure a fatal stop that logs the error text alone), then registers the sampler on
// saveCron every 10 seconds and starts saveCron. The database handle lives until the process ends.
void startMonitor(const config::ConfigData& config);

}  // namespace corvane::monitor
