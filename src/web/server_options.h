#pragma once
// The limits of an HTTP listener, and how the configuration and the host give them.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "common/result.h"
#include "config/config.h"
#include "web/address_ranges.h"

namespace corvane::web {

// The limits of the listener. Each one, when it acts, ends the connection it acts on and says so
// in the log (at most one line a second for each kind of limit).
struct ServerOptions {
  size_t threads = 0;  // event-loop threads; 0 for one per processor the process may run on
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(30);  // from accept or first byte
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(120);   // between requests
  // A response or message must move WriteWindow::kMinProgress bytes (or all it has left) within
  // each writeTimeout, or it ends.
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(60);
  // Connections open at once; past it new ones get 503 and are closed. 0 for what the
  // descriptor limit allows (see connectionLimitFor).
  size_t maxConnections = 0;
  // Connections open at once from one source (sourceOf: an IPv4 address, an IPv6 /64); past it
  // that source's new ones get 503, so that one source cannot take every connection. 0 for no
  // cap. Peers in `uncapped` (a reverse proxy, through which every visitor comes) are not
  // counted.
  size_t maxConnectionsPerAddress = 0;
  AddressRanges uncapped = {};
  // When not empty, only peers in these ranges are served; others are closed unanswered.
  AddressRanges allowed = {};
  // Peers whose X-Forwarded-For and X-Forwarded-Host are believed (see forwarded.h).
  AddressRanges trustedProxies = {};
  // Bytes all connections together may make the server hold; past it the connection holding the
  // most is closed. 0 for no limit.
  size_t memoryBudget = size_t{64} << 20;
};

// The limits as the configuration's section web gives them (seconds; 0 for no limit). The peers
// a proxy on this host connects from (127.0.0.1 and ::1) and web.trustedProxies are uncapped.
// The refusal names a web.trustedProxies entry that is not an address or CIDR range.
Result<ServerOptions> serverOptionsFrom(const config::WebConfig& web);

// The processors this process may run on (its CPU affinity).
size_t processorsAvailable();

// A time limit given in seconds, 0 standing for none.
std::chrono::milliseconds limitOf(int64_t seconds);

// What the descriptor limit allows: half of what is left after the descriptors already open
// (`open`: the history file's connections and the event loops of what started before), three for
// each of the listener's `threads` event loops, and a reserve of kReservedDescriptors for what
// opens later, since a connection that is sent a file holds two descriptors. At least 1.
size_t connectionLimitFor(uint64_t descriptorLimit, uint64_t open, size_t threads);

// For what opens after the listener: the metrics listener's 64 connections and its event loop,
// the game-server link, the alert channels' connections and helper processes.
inline constexpr uint64_t kReservedDescriptors = 128;

}  // namespace corvane::web
