#include "web/failed_logins.h"

#include <algorithm>

namespace corvane::web {

std::chrono::seconds FailedLogins::waitFor(const std::string& source, Clock::time_point now) const {
  std::lock_guard guard(mutex_);
  const auto found = sources_.find(source);
  if (found == sources_.end() || found->second.failures < kFailuresAllowed) return {};
  const auto left = found->second.since + kFailureWindow - now;
  if (left <= Clock::duration::zero()) return {};
  // Rounded up, so that a client that waits as long as it is told is heard.
  return std::chrono::ceil<std::chrono::seconds>(left);
}

void FailedLogins::failed(const std::string& source, Clock::time_point now) {
  std::lock_guard guard(mutex_);
  auto found = sources_.find(source);
  if (found != sources_.end() && now - found->second.since >= kFailureWindow) {
    found->second = {now, 0};
  }
  if (found == sources_.end()) {
    if (sources_.size() >= kMostSources) {
      sources_.erase(std::min_element(sources_.begin(), sources_.end(), [](auto& a, auto& b) {
        return a.second.since < b.second.since;
      }));
    }
    found = sources_.emplace(source, Count{now, 0}).first;
  }
  ++found->second.failures;
}

void FailedLogins::forgive(const std::string& source) {
  std::lock_guard guard(mutex_);
  const auto found = sources_.find(source);
  if (found != sources_.end() && found->second.failures > 0) --found->second.failures;
}

}  // namespace corvane::web
