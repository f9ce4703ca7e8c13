#pragma once
// The JSON forms of what the history store reads: the samples of the history lists, a range's
// buckets and the players' reports. Times are written in RFC 3339; a number that is not finite
// fails the writer.

#include <string_view>
#include <vector>

#include "common/json.h"
#include "store/stored_rows.h"

namespace corvane::store {

struct RangeData;      // store/rollups.h
struct PlayersReport;  // store/sessions.h
struct PlayerReport;   // store/sessions.h
struct PlayerDay;      // store/sessions.h

// JSON objects: "time" (RFC 3339), "is_online", "tps" (null when unknown), "online_player",
// "max_player", and for DetailedInfo "player_list", left out when empty. A non-finite TPS fails
// the writer; the store's reads never give one.
void writeJson(json::Writer& out, const ServerData& data);
void writeJson(json::Writer& out, const DetailedInfo& info);

// "source" ("raw", "minute" or "hour"), "from", "to", "bucket_seconds" and "buckets", each bucket
// with "time", "samples", "online_samples", "tps_samples", "tps_min", "tps_avg", "tps_max" (null
// without a TPS reading), "players_max", "players_avg" and "max_player", and, for a bucket with
// tick times, "mspt_avg" and "mspt_max".
void writeJson(json::Writer& out, const RangeData& range);

// "from", "to", "players_seen", "top" (each "name", "playtime", "sessions"), "new_players" (each
// "name", "first_seen") and "peak" ("players" and "time", or null without an online sample).
void writeJson(json::Writer& out, const PlayersReport& report);
// "name", "first_seen", "last_seen", "playtime", "session_count" and "sessions" (each "start"
// and "end").
void writeJson(json::Writer& out, const PlayerReport& report);
// "name" and "days" (each "day", the time its midnight, "playtime" and "sessions").
void writeJson(json::Writer& out, std::string_view name, const std::vector<PlayerDay>& days);

}  // namespace corvane::store
