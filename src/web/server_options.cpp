/*
 * Turns configured numbers and the host's limits into the figures a listener runs with: seconds
 * become millisecond deadlines, mebibytes become bytes, and a descriptor limit becomes a
 * connection count.
 */
#include "web/server_options.h"

#include <sched.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::web {

namespace chr = std::chrono;

size_t processorsAvailable() {
  cpu_set_t set;
  // The call fails when the kernel's CPU mask does not fit `set`; the fallback may report 0 for
  // "unknown", hence the floor of 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::chrono::milliseconds limitOf(int64_t seconds) {
  // "No limit" is a deadline no connection lives to see, and one that cannot overflow.
  constexpr auto kNoLimit = chr::hours(24 * 365 * 100);
  return seconds <= 0 ? chr::duration_cast<chr::milliseconds>(kNoLimit) : chr::seconds(seconds);
}

Result<ServerOptions> serverOptionsFrom(const config::WebConfig& web) {
  Result<AddressRanges> proxies = AddressRanges::parse(web.TrustedProxies, "web.trustedProxies");
  if (!proxies) return proxies.error();
  // Loopback joins a copy, so it escapes the per-address cap without its forwarding headers being
  // believed.
  std::vector<std::string> uncapped = web.TrustedProxies;
  uncapped.insert(uncapped.end(), {"127.0.0.1", "::1"});
  ServerOptions options;
  options.maxConnectionsPerAddress = static_cast<size_t>(web.MaxConnectionsPerAddress);
  options.uncapped = AddressRanges::parse(uncapped, "web.trustedProxies").value();
  options.trustedProxies = std::move(proxies).value();
  options.threads = static_cast<size_t>(web.Threads);
  options.maxConnections = static_cast<size_t>(web.MaxConnections);
  options.headerTimeout = limitOf(web.HeaderTimeout);
  options.idleTimeout = limitOf(web.IdleTimeout);
  options.writeTimeout = limitOf(web.WriteTimeout);
  // Mebibytes to bytes: 64 becomes 67108864, and 0 stays 0, meaning no limit.
  options.memoryBudget = static_cast<size_t>(web.MemoryBudget) << 20;
  return options;
}

size_t connectionLimitFor(uint64_t descriptorLimit, uint64_t open, size_t threads) {
  // An event loop holds its epoll instance, its wake-up eventfd and its timerfd.
  const uint64_t kept = open + 3 * uint64_t{threads} + kReservedDescriptors;
  // Tested before subtracting, since the unsigned difference would wrap. With a limit of 1024, 20
  // open and 4 threads, 160 are kept and 432 connections allowed.
  if (descriptorLimit <= kept + 2) return 1;
  return static_cast<size_t>((descriptorLimit - kept) / 2);
}

}  // namespace corvane::web
