#pragma once
// How many failed logins (a wrong password, an unknown read token) each source may make: past
// kFailuresAllowed within kFailureWindow of its first, a source's further attempts are refused
// unheard until that window ends. Sources are those of the per-address cap (web/address_ranges.h
// sourceOf); at most kMostSources are remembered, the one whose window began first given up for
// a new one.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace corvane::web {

inline constexpr size_t kFailuresAllowed = 10;
inline constexpr std::chrono::minutes kFailureWindow{10};
inline constexpr size_t kMostSources = 4096;

class FailedLogins {
 public:
  using Clock = std::chrono::steady_clock;

  // How long `source` must still wait before it may try again; zero when it may now.
  [[nodiscard]] std::chrono::seconds waitFor(const std::string& source,
                                             Clock::time_point now = Clock::now()) const;
  // Counts one failure of `source`.
  void failed(const std::string& source, Clock::time_point now = Clock::now());
  // Takes back one failure of `source`: an attempt counted as one before it was checked, which
  // turned out good.
  void forgive(const std::string& source);

 private:
  struct Count {
    Clock::time_point since;
    size_t failures = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Count> sources_;
};

}  // namespace corvane::web
