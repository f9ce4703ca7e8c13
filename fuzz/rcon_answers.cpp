// The game server's answers to "list" and to the TPS commands of every source, read into status
// events. Every event's text must be a JSON object that carries what was read, and the intake
// must apply the event as its type says; a TPS worked out from tick times is finite and not
// negative; an answer quoted in a log line holds no control character.

#include <boost/json/value.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"
#include "monitor/live_status.h"
#include "rcon/diagnostics.h"
#include "rcon/events.h"
#include "rcon/list_answer.h"
#include "rcon/tps_sources.h"
#include "support/fuzz_support.h"

namespace {

using namespace corvane;

boost::json::object decodedText(const rcon::StatusEvent& event) {
  const auto text = rcon::eventText(event);
  if (!text) fuzz::finding("an event without a text");
  auto decoded = json::parse(text.value());
  if (!decoded || !decoded.value().is_object())
    fuzz::finding("an event text that is no JSON object");
  return decoded.value().as_object();
}

// The status after a connection success and `event`; a fresh one per event, so that a finding
// replays from its input alone.
monitor::LiveStatus applied(const rcon::StatusEvent& event) {
  monitor::SharedLiveStatus liveStatus;
  liveStatus.callback(rcon::Connected{});
  liveStatus.callback(event);
  return liveStatus.copy();
}

double numberOf(const boost::json::value& v) {
  if (v.is_double()) return v.get_double();
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  fuzz::finding("a TPS member that is no number");
}

// The JSON reader may round a long mantissa differently from strtod in the last place.
bool sameValue(double read, double written) {
  return read == written || std::abs(read - written) <= 1e-12 * std::abs(written);
}

void checkList(const std::optional<rcon::PlayerData>& players) {
  if (!players) return;
  if (players->playerList.empty()) fuzz::finding("a list read without even one empty name");
  const rcon::ListRead event = rcon::listRead(*players);
  const boost::json::object decoded = decodedText(event);
  const boost::json::object& data = decoded.at("data").as_object();
  if (data.at("online_player").as_int64() != players->onlinePlayer ||
      data.at("max_player").as_int64() != players->maxPlayer ||
      data.at("player_list").as_array().size() != players->playerList.size()) {
    fuzz::finding("a list event that does not carry what the answer said");
  }
  const monitor::LiveStatus status = applied(event);
  if (status.onlinePlayer != players->onlinePlayer || status.maxPlayer != players->maxPlayer ||
      status.playerList != event.players.playerList) {
    fuzz::finding("a list event the status did not take whole");
  }
}

void checkNumbers(const rcon::TpsNumbers& numbers) {
  const rcon::TpsRead event{numbers};
  const boost::json::object decoded = decodedText(event);
  const boost::json::object& data = decoded.at("data").as_object();
  const char* keys[] = {"l1m", "l5m", "l15m"};
  for (size_t i = 0; i < 3; ++i) {
    if (!sameValue(numberOf(data.at(keys[i])), std::strtod(numbers[i].c_str(), nullptr))) {
      fuzz::finding("a TPS event number that lost its value");
    }
  }
  const monitor::LiveStatus status = applied(event);
  if (status.tps != std::strtod(numbers[0].c_str(), nullptr) ||
      status.tpsState != monitor::TpsState::Reading || status.mspt) {
    fuzz::finding("a TPS event the status did not take as the last minute's reading");
  }
}

void checkTickTimes(const rcon::TickTimes& times) {
  if (!std::isfinite(times.tps) || !std::isfinite(times.mspt) || times.tps < 0 || times.mspt < 0) {
    fuzz::finding("tick times that are not finite and positive");
  }
  const rcon::TickTimesRead event{times};
  const boost::json::object decoded = decodedText(event);
  const boost::json::object& data = decoded.at("data").as_object();
  if (!sameValue(numberOf(data.at("tps")), times.tps) ||
      !sameValue(numberOf(data.at("mspt")), times.mspt)) {
    fuzz::finding("a tick times event that lost a value");
  }
  const monitor::LiveStatus status = applied(event);
  if (status.tps != times.tps || status.mspt != times.mspt ||
      status.tpsState != monitor::TpsState::Reading) {
    fuzz::finding("a tick times event the status did not take");
  }
}

void checkOffline(const rcon::StatusEvent& event) {
  decodedText(event);
  const monitor::LiveStatus status = applied(event);
  if (status.isOnline || status.tps != 0 || status.onlinePlayer != 0 || status.maxPlayer != 0 ||
      !status.playerList.empty() || status.tpsState != monitor::TpsState::NoReading ||
      status.mspt) {
    fuzz::finding("an offline event left part of the live status behind");
  }
}

void checkTps(std::string_view answer) {
  for (const auto source : {rcon::TpsSource::Tps, rcon::TpsSource::TickQuery,
                            rcon::TpsSource::ForgeTps, rcon::TpsSource::None}) {
    const auto reading = rcon::readTpsReading(source, answer);
    if (!reading) continue;
    if (const auto* numbers = std::get_if<rcon::TpsNumbers>(&*reading)) {
      checkNumbers(*numbers);
    } else {
      checkTickTimes(std::get<rcon::TickTimes>(*reading));
    }
  }
  (void)rcon::isUnknownCommandReply(answer);
}

void checkQuoted(std::string_view answer) {
  for (const char c : rcon::unreadableAnswerLine("tps", answer)) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      fuzz::finding("a control character in a quoted answer");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  checkList(rcon::readListAnswer(answer));
  checkList(rcon::readLegacyList(answer));
  checkList(rcon::readEssentialsList(answer));
  checkTps(answer);
  checkQuoted(answer);
  // Error texts carry the peer's words too (a resolver's or a socket's reason).
  checkOffline(rcon::ConnectionError{std::string(answer)});
  checkOffline(rcon::ExecutionError{std::string(answer)});
  return 0;
}
