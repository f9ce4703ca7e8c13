#include "monitor/counters.h"

namespace corvane::monitor {

void AlertCounts::count(std::string_view kind, std::string_view channel, bool delivered) {
  MutexLock guard(mutex_);
  ++counts_[Key(kind, channel, delivered)];
}

std::vector<AlertCount> AlertCounts::read() const {
  MutexLock guard(mutex_);
  std::vector<AlertCount> out;
  out.reserve(counts_.size());
  for (const auto& [key, count] : counts_) {
    out.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), count});
  }
  return out;
}

}  // namespace corvane::monitor
