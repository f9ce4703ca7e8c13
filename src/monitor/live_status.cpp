#include "monitor/live_status.h"

#include <boost/json.hpp>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "common/json.h"
#include "common/log.h"
#include "rcon/events.h"

namespace corvane::monitor {
namespace {

namespace bj = boost::json;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

int64_t textToInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulated as a negative number, whose range reaches one further than the positive one.
  int64_t value = 0;
  bool overflow = false;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) overflow = true;
    if (!overflow) value = value * 10 - digit;
  }
  if (overflow) return negative ? kMin : kMax;
  if (negative) return value;
  return value == kMin ? kMax : -value;
}

int64_t floatToInt(double x) {
  // 2^63 is exactly representable; anything at or beyond it, or NaN, has no 64-bit value.
  if (!(x >= -0x1p63 && x < 0x1p63)) return kMin;
  return static_cast<int64_t>(x);  // truncates toward zero
}

// A JSON number as the 64-bit float it stands for.
std::optional<double> number(const bj::value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  if (v->is_double()) return v->get_double();
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  return static_cast<double>(v->get_uint64());
}

// A JSON number in the shortest plain decimal form; integers as their exact digits.
std::string numberText(const bj::value& v) {
  if (v.is_int64()) return std::to_string(v.get_int64());
  if (v.is_uint64()) return std::to_string(v.get_uint64());
  return json::formatPlain(v.get_double());
}

const bj::object* dataObject(const bj::object& event) {
  const bj::value* data = event.if_contains("data");
  return data == nullptr ? nullptr : data->if_object();
}

// The poller never writes an event without the data its type needs; such a text is dropped
// whole rather than half applied.
void dropMalformed(int64_t type) {
  log::print("[ERROR] Ignored a status event of type " + std::to_string(type) +
             " without the data it needs");
}

const char* kindName(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::array:
      return "an array";
    case bj::kind::string:
      return "a string";
    case bj::kind::bool_:
      return "a boolean";
    default:
      return "a number";
  }
}

}  // namespace

int64_t toInt(const bj::value* value) {
  if (value == nullptr) return 0;
  switch (value->kind()) {
    case bj::kind::string:
      return textToInt(value->get_string());
    case bj::kind::int64:
      return value->get_int64();
    case bj::kind::uint64:
      return value->get_uint64() <= static_cast<uint64_t>(kMax)
                 ? static_cast<int64_t>(value->get_uint64())
                 : kMin;  // beyond the range, as a float of that size gives
    case bj::kind::double_:
      return floatToInt(value->get_double());
    default:
      return 0;
  }
}

void SharedLiveStatus::markAnswered() {
  status_.answered = true;
  // An answer that comes after the connection was lost (the rest of that poll) is no sign of life.
  if (status_.isOnline) status_.lastAnswer = std::chrono::system_clock::now();
}

void SharedLiveStatus::applyList(const bj::object& event) {
  const bj::object* data = dataObject(event);
  const bj::value* online = data ? data->if_contains("online_player") : nullptr;
  const bj::value* max = data ? data->if_contains("max_player") : nullptr;
  const bj::value* list = data ? data->if_contains("player_list") : nullptr;
  if (!number(online) || !number(max) || list == nullptr || !list->is_array()) {
    return dropMalformed(0);
  }
  std::vector<std::string> names;
  for (const bj::value& name : list->get_array()) {
    if (!name.is_string()) return dropMalformed(0);
    names.emplace_back(name.get_string());
  }
  log::print("[DEBUG] Player online: " + numberText(*online) + "/" + numberText(*max));
  std::lock_guard guard(mutex_);
  status_.onlinePlayer = toInt(online);
  status_.maxPlayer = toInt(max);
  status_.playerList = std::move(names);
  markAnswered();
}

void SharedLiveStatus::setReading(double tps, std::optional<double> mspt) {
  std::lock_guard guard(mutex_);
  status_.tps = tps;
  status_.tpsState = TpsState::Reading;
  status_.mspt = mspt;
  markAnswered();
}

void SharedLiveStatus::applyTps(const bj::object& event) {
  const bj::object* data = dataObject(event);
  const bj::value* l1m = data ? data->if_contains("l1m") : nullptr;
  if (!number(l1m) || !number(data->if_contains("l5m")) || !number(data->if_contains("l15m"))) {
    return dropMalformed(1);
  }
  log::print("[DEBUG] TPS: " + numberText(*l1m));
  setReading(*number(l1m), std::nullopt);
}

void SharedLiveStatus::applyTickTimes(const bj::object& event) {
  const bj::object* data = dataObject(event);
  const bj::value* tps = data ? data->if_contains("tps") : nullptr;
  const bj::value* mspt = data ? data->if_contains("mspt") : nullptr;
  if (!number(tps) || !number(mspt)) return dropMalformed(5);
  log::print("[DEBUG] TPS: " + numberText(*tps) + ", MSPT: " + numberText(*mspt));
  setReading(*number(tps), *number(mspt));
}

void SharedLiveStatus::applyTpsUnknown() {
  log::print("[DEBUG] TPS: unknown");
  std::lock_guard guard(mutex_);
  status_.tps = 0;
  status_.tpsState = TpsState::Unknown;
  status_.mspt.reset();
  markAnswered();
}

void SharedLiveStatus::goOffline(std::string_view line) {
  {
    std::lock_guard guard(mutex_);
    const std::optional<clock::TimePoint> lastAnswer = status_.lastAnswer;
    status_ = LiveStatus{};
    status_.lastAnswer = lastAnswer;
  }
  log::print(line);
}

void SharedLiveStatus::connected() {
  {
    std::lock_guard guard(mutex_);
    status_.isOnline = true;
    status_.answered = false;
  }
  log::print("[INFO] RCON connection success");
}

void SharedLiveStatus::callback(std::string_view eventText) {
  // The poller writes nothing but JSON objects: another text means the intake and the poller no
  // longer agree on the event form, and the process stops rather than guess at the status.
  auto decoded = json::parse(eventText);
  if (!decoded) log::fatal(decoded.error().text());
  const bj::value& root = decoded.value();
  static const bj::object kNoMembers;
  const bj::object* event = root.is_null() ? &kNoMembers : root.if_object();
  if (event == nullptr) {
    log::fatal(std::string("a status event must be a JSON object, not ") + kindName(root));
  }
  const int64_t type = toInt(event->if_contains("type"));
  switch (type) {
    case rcon::DataType_data_list:
      return applyList(*event);
    case rcon::DataType_data_tps:
      return applyTps(*event);
    case rcon::DataType_connection_error:
      return goOffline("[ERROR] RCON connection error");
    case rcon::DataType_connection_success:
      return connected();
    case rcon::DataType_execution_error:
      return goOffline("[ERROR] RCON execution error");
    case rcon::DataType_data_tick_times:
      return applyTickTimes(*event);
    case rcon::DataType_tps_unknown:
      return applyTpsUnknown();
    default:
      return;  // a type this system does not know changes nothing
  }
}

LiveStatus SharedLiveStatus::copy() const {
  std::lock_guard guard(mutex_);
  return status_;
}

}  // namespace corvane::monitor
