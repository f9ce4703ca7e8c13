// The event intake: status event texts through `callback`, the later types (tick times, an
// unknown TPS) included. A text that is not a JSON object is a deliberate fatal stop (the poller
// writes only objects), so only such texts go in; every other text still exercises the JSON
// reader.

#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json.h"
#include "monitor/live_status.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane::fuzz::quietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = json::parse(text);
  if (!decoded) return 0;
  const boost::json::value& root = decoded.value();
  if (!root.is_object() && !root.is_null()) return 0;

  // A fresh status per input, so that a finding replays from its input alone.
  monitor::SharedLiveStatus liveStatus;
  liveStatus.callback(text);
  const monitor::LiveStatus status = liveStatus.copy();
  const int64_t type = root.is_object() ? monitor::toInt(root.as_object().if_contains("type")) : 0;
  if ((type == 2 || type == 4) &&
      (status.isOnline || status.tps != 0 || status.onlinePlayer != 0 || status.maxPlayer != 0 ||
       !status.playerList.empty() || status.tpsState != monitor::TpsState::NoReading ||
       status.mspt)) {
    fuzz::finding("an offline event left part of the live status behind");
  }
  if (type == 3 && !status.isOnline) fuzz::finding("a connection success left the status offline");
  if (type == 6 && (status.tpsState != monitor::TpsState::Unknown || status.tps != 0)) {
    fuzz::finding("an unknown TPS left a reading behind");
  }
  // A reading has an MSPT only from tick times (type 5); the "tps" averages carry none.
  if (status.mspt && status.tpsState != monitor::TpsState::Reading) {
    fuzz::finding("an MSPT without a TPS reading");
  }
  return 0;
}
