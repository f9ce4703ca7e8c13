#include "web/status_api.h"

#include <optional>
#include <utility>

#include "common/clock.h"
#include "common/log.h"
#include "web/envelope.h"
#include "web/query_parameters.h"
#include "web/reply.h"

namespace corvane::web {

namespace {

// Longer than any player's name.
constexpr size_t kLongestPrefix = 64;

}  // namespace

ServerInfo serverInfoFrom(const config::ServerInfoConfig& config) {
  return {config.Name, config.Address, config.Website, config.Description};
}

void writeJson(json::Writer& out, const ServerInfo& info) {
  out.beginObject()
      .key("server_name")
      .string(info.ServerName)
      .key("server_address")
      .string(info.ServerAddress)
      .key("server_website")
      .string(info.ServerWebsite)
      .key("server_description")
      .string(info.ServerDescription)
      .endObject();
}

Thresholds thresholdsFrom(const config::WarnConfig& warn, int64_t sampleIntervalSeconds) {
  const config::LowTpsConfig& lowTps = warn.EnabledType.LowTps;
  return {lowTps.Enabled ? std::optional(lowTps.Threshold) : std::nullopt, sampleIntervalSeconds};
}

void writeJson(json::Writer& out, const Thresholds& thresholds, const clock::HostZone& zone) {
  out.beginObject().key("low_tps");
  if (thresholds.lowTps) {
    out.number(*thresholds.lowTps);
  } else {
    out.null();
  }
  out.key("sample_interval")
      .integer(thresholds.sampleIntervalSeconds)
      .key("utc_offset")
      .integer(zone.utcOffset.count())
      .key("time_zone")
      .string(zone.name)
      .endObject();
}

APIHandler::APIHandler(ServerInfo info, Thresholds thresholds, HistoryReader& history,
                       std::shared_ptr<Access> access)
    : info_(std::move(info)),
      infoBody_(envelope([this](json::Writer& out) { writeJson(out, info_); })),
      thresholds_(thresholds),
      history_(&history),
      access_(std::move(access)) {}

// One flat branch per request type, each parsing its parameters and answering from its read.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
asio::awaitable<void> APIHandler::operator()(ResponseWriter& writer, const Request& request) const {
  Visit visit;
  if (access_) {
    const Admission admission = co_await access_->admit(request, writer.remoteAddress());
    if (const auto* refusal = std::get_if<AccessRefusal>(&admission)) {
      co_return replyRefusal(writer, *refusal);
    }
    visit = std::get<Visit>(admission);
  }
  StringResponse response;
  response.set(http::field::content_type, "application/json");
  auto refuse = [&](http::status status, std::string_view message) {
    setPlainTextError(response, status, message);
    writer.write(response);
  };
  auto answer = [&](Result<std::string> json) {
    if (!json) return refuse(http::status::internal_server_error, json.error().text());
    response.body() = std::move(json).value();
    response.body().push_back('\n');
    writer.write(response);
  };

  auto failedRead = [&](const Error& error) {
    log::println("Error getting data from database:", error);
    refuse(http::status::internal_server_error, error.text());
  };
  const auto parameter = [&request](std::string_view name) {
    return queryParameter(request.target(), name);
  };

  const std::string type = parameter("type");
  // What the pages adapt to: whether names are shown, and whether a viewer's session sent the
  // request (its cookie is HttpOnly, so only the server can tell; the page then offers logout).
  if (type == "access") {
    const bool viewer = access_ && access_->viewerOf(request).has_value();
    co_return answer(envelope([&visit, viewer](json::Writer& out) {
      out.beginObject().key("names").boolean(visit.names).key("viewer").boolean(viewer).endObject();
    }));
  }
  if (type == "server_info") {
    co_return answer(infoBody_);
  }
  if (type == "thresholds") {
    const clock::HostZone zone = clock::hostZone(std::chrono::system_clock::now());
    co_return answer(
        envelope([this, &zone](json::Writer& out) { writeJson(out, thresholds_, zone); }));
  }
  if (type == "range") {
    const Result<store::RangePlan> plan =
        parseRange(parameter("from"), parameter("to"), parameter("points"));
    if (!plan) co_return refuse(http::status::bad_request, plan.error().text());
    const Result<store::RangeData> range = co_await history_->range(plan.value());
    if (!range) co_return failedRead(range.error());
    co_return answer(
        envelope([&range](json::Writer& out) { store::writeJson(out, range.value()); }));
  }
  if (type == "incidents") {
    const Result<store::PlayersRange> range =
        parsePlayersRange(parameter("from"), parameter("to"));
    if (!range) co_return refuse(http::status::bad_request, range.error().text());
    Result<store::IncidentsReport> report = co_await history_->incidents(range.value());
    if (!report) co_return failedRead(report.error());
    if (!visit.names) leaveOutNames(report.value());
    co_return answer(
        envelope([&report](json::Writer& out) { store::writeJson(out, report.value()); }));
  }
  if (type == "player_search") {
    if (!visit.names) co_return refuse(http::status::forbidden, "player names are not shown");
    const Result<store::PlayersRange> range =
        parsePlayersRange(parameter("from"), parameter("to"));
    if (!range) co_return refuse(http::status::bad_request, range.error().text());
    const std::string prefix = parameter("prefix");
    if (prefix.empty() || prefix.size() > kLongestPrefix) {
      co_return refuse(http::status::bad_request, "the name prefix must be 1 to 64 bytes");
    }
    const Result<std::vector<std::string>> names =
        co_await history_->findPlayers(prefix, range.value());
    if (!names) co_return failedRead(names.error());
    co_return answer(envelope([&names](json::Writer& out) {
      out.beginObject().key("names").beginArray();
      for (const std::string& name : names.value()) out.string(name);
      out.endArray().endObject();
    }));
  }
  if (type == "player_days") {
    if (!visit.names) co_return refuse(http::status::forbidden, "player names are not shown");
    const Result<store::PlayersRange> range = parsePlayersRange(parameter("from"), parameter("to"));
    if (!range) co_return refuse(http::status::bad_request, range.error().text());
    const std::string name = parameter("name");
    if (name.empty()) co_return refuse(http::status::bad_request, "no player name given");
    const Result<std::vector<store::PlayerDay>> days =
        co_await history_->playerDays(name, range.value());
    if (!days) co_return failedRead(days.error());
    co_return answer(envelope(
        [&name, &days](json::Writer& out) { store::writeJson(out, name, days.value()); }));
  }
  if (type == "players" || type == "player") {
    const Result<store::PlayersRange> range = parsePlayersRange(parameter("from"), parameter("to"));
    if (!range) co_return refuse(http::status::bad_request, range.error().text());
    if (type == "players") {
      Result<store::PlayersReport> report = co_await history_->players(range.value());
      if (!report) co_return failedRead(report.error());
      if (!visit.names) leaveOutNames(report.value());
      co_return answer(
          envelope([&report](json::Writer& out) { store::writeJson(out, report.value()); }));
    }
    if (!visit.names) co_return refuse(http::status::forbidden, "player names are not shown");
    const std::string name = parameter("name");
    if (name.empty()) co_return refuse(http::status::bad_request, "no player name given");
    const Result<std::optional<store::PlayerReport>> report =
        co_await history_->player(name, range.value());
    if (!report) co_return failedRead(report.error());
    if (!report.value()) co_return refuse(http::status::not_found, "no player of that name");
    co_return answer(
        envelope([&report](json::Writer& out) { store::writeJson(out, *report.value()); }));
  }
  if (type != "detailed_info") co_return refuse(http::status::bad_request, "Invalid request type");

  const Result<clock::ZonedTime> time = clock::parseQueryTimeText(parameter("time"));
  if (!time) co_return refuse(http::status::bad_request, time.error().text());
  Result<std::optional<store::DetailedInfo>> info = co_await history_->detailed(time.value());
  if (!info) co_return failedRead(info.error());
  if (!info.value()) co_return refuse(http::status::not_found, "no sample after the given time");
  if (!visit.names) info.value()->PlayerList.clear();
  answer(envelope([&info](json::Writer& out) { store::writeJson(out, *info.value()); }));
}

}  // namespace corvane::web
