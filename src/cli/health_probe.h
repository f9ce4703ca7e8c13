#pragma once
// The health check of a running Corvane: one HTTP request to the listener its configuration
// names, over loopback when it listens on every address.

#include <chrono>
#include <string>

#include "config/config.h"

namespace corvane::cli {

struct HealthAnswer {
  bool healthy = false;
  std::string text;  // "healthy: http://127.0.0.1:8080/ answered 200", or what went wrong
};

// Asks GET /api/?type=server_info of the listener web.host:web.port. Any answer below 500 is
// healthy (the process serves); no answer within the limit, a refused connection or a 5xx is
// not.
HealthAnswer probeHealth(const config::WebConfig& web,
                         std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace corvane::cli
