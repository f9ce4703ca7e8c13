#include "monitor/counters.h"

#include <map>
#include <mutex>
#include <tuple>

namespace corvane::monitor {
namespace {

using AlertKey = std::tuple<std::string, std::string, bool>;

struct AlertTable {
  std::mutex mutex;
  std::map<AlertKey, uint64_t, std::less<>> counts;
};

AlertTable& alerts() {
  static AlertTable table;
  return table;
}

}  // namespace

void countAlert(std::string_view kind, std::string_view channel, bool delivered) {
  AlertTable& table = alerts();
  std::lock_guard guard(table.mutex);
  ++table.counts[AlertKey(kind, channel, delivered)];
}

std::vector<AlertCount> alertCounts() {
  AlertTable& table = alerts();
  std::lock_guard guard(table.mutex);
  std::vector<AlertCount> out;
  out.reserve(table.counts.size());
  for (const auto& [key, count] : table.counts) {
    out.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), count});
  }
  return out;
}

}  // namespace corvane::monitor
