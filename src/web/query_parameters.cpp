#include "web/query_parameters.h"

#include <boost/url/pct_string_view.hpp>
#include <charconv>
#include <utility>

#include "common/clock.h"

namespace corvane::web {

std::string queryParameter(std::string_view target, std::string_view name) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  const boost::urls::encoding_opts form{/*space_as_plus=*/true};
  while (!query.empty()) {
    const auto ampersand = query.find('&');
    const std::string_view pair = query.substr(0, ampersand);
    query = ampersand == std::string_view::npos ? std::string_view{} : query.substr(ampersand + 1);
    const auto equals = pair.find('=');
    const auto key = boost::urls::make_pct_string_view(pair.substr(0, equals));
    const auto value = boost::urls::make_pct_string_view(
        equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1));
    if (!key || !value || key->decode(form) != name) continue;
    return value->decode(form);
  }
  return {};
}

namespace {

// FROM and TO as query time texts, each refused as a time text is.
Result<std::pair<clock::ZonedTime, clock::ZonedTime>> parseTimes(std::string_view from,
                                                                 std::string_view to) {
  const Result<clock::ZonedTime> start = clock::parseQueryTimeText(from);
  if (!start) return start.error();
  const Result<clock::ZonedTime> end = clock::parseQueryTimeText(to);
  if (!end) return end.error();
  return std::pair{start.value(), end.value()};
}

}  // namespace

Result<store::RangePlan> parseRange(std::string_view from, std::string_view to,
                                    std::string_view points) {
  const auto times = parseTimes(from, to);
  if (!times) return times.error();
  int64_t count = 0;
  const auto [rest, ec] = std::from_chars(points.data(), points.data() + points.size(), count);
  if (ec != std::errc() || rest != points.data() + points.size()) {
    count = 0;  // refused as out of range, with the same words
  }
  return store::planRange(times.value().first, times.value().second, count);
}

Result<store::PlayersRange> parsePlayersRange(std::string_view from, std::string_view to) {
  const auto times = parseTimes(from, to);
  if (!times) return times.error();
  return store::playersRange(times.value().first, times.value().second);
}

}  // namespace corvane::web
