#pragma once
// What clients name in a request: the parameters of a query string, and the time spans of the
// range and players reads (the API's type=range, type=players and type=player, and the feed's
// range, players and player commands).

#include <string>
#include <string_view>

#include "common/result.h"
#include "store/rollups.h"
#include "store/sessions.h"

namespace corvane::web {

// The first value of the query-string parameter `name` in `target` (a request target), form
// decoded ("+" and %20 both give a blank); the empty text when it is missing. A pair whose
// percent-escapes are malformed is skipped.
std::string queryParameter(std::string_view target, std::string_view name);

// The range of a players read, FROM and TO as query time texts; refused like a range's times.
Result<store::PlayersRange> parsePlayersRange(std::string_view from, std::string_view to);

// A range as a client names it: FROM and TO as query time texts, POINTS as a decimal number. A
// refusal names what is wrong: the time text's own refusal, an end not after the start, or a
// number of points outside 1..2000.
Result<store::RangePlan> parseRange(std::string_view from, std::string_view to,
                                    std::string_view points);

}  // namespace corvane::web
