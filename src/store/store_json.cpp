/*
 * Turns what the history store has read into JSON through a streaming writer. Each public overload
 * opens one object, writes its keys in a fixed order and closes it, so its output can stand as one
 * value inside a larger document. No state is kept here: the writer alone holds the position, so a
 * key must be followed by exactly one value before the next key.
 */
#include "store/store_json.h"

#include <optional>

#include "store/rollups.h"
#include "store/sessions.h"

namespace corvane::store {

namespace {

// Written for every sample of a read, so checked once rather than escaped each time.
constexpr json::Key kTime{"time"};
constexpr json::Key kIsOnline{"is_online"};
constexpr json::Key kTps{"tps"};
constexpr json::Key kOnlinePlayer{"online_player"};
constexpr json::Key kMaxPlayer{"max_player"};
constexpr json::Key kPlayerList{"player_list"};

// Writes the members without the braces, so that both sample forms share them and the detailed one
// can add its own key to the same object. The caller must have opened the object.
void writeFields(json::Writer& out, const ServerData& data) {
  out.key(kTime)
      .string(clock::rfc3339Text(data.Time))
      .key(kIsOnline)
      .boolean(data.IsOnline)
      .key(kTps);
  // Presence is tested, not the value: a reading of 0 is written as 0, and only a missing one as
  // null.
  if (data.Tps) {
    out.number(*data.Tps);
  } else {
    out.null();
  }
  out.key(kOnlinePlayer).integer(data.OnlinePlayer).key(kMaxPlayer).integer(data.MaxPlayer);
}

// Completes a key the caller has just written, so both branches write exactly one value.
void writeOptional(json::Writer& out, const std::optional<double>& value) {
  if (value) {
    out.number(*value);
  } else {
    out.null();
  }
}

clock::Rfc3339Text timeText(int64_t seconds) { return clock::rfc3339Text(wallTime(seconds)); }

// There is no default case, so a compiler can warn when an enumerator is added without a name; a
// value outside the enumerators ends as "raw".
const char* sourceName(RangeSource source) {
  switch (source) {
    case RangeSource::Raw:
      return "raw";
    case RangeSource::Minute:
      return "minute";
    case RangeSource::Hour:
      return "hour";
  }
  return "raw";
}

}  // namespace

void writeJson(json::Writer& out, const ServerData& data) {
  out.beginObject();
  writeFields(out, data);
  out.endObject();
}

void writeJson(json::Writer& out, const DetailedInfo& info) {
  out.beginObject();
  writeFields(out, info);
  // An empty list drops the key rather than writing "", so a reader of the JSON must accept its
  // absence.
  if (!info.PlayerList.empty()) out.key(kPlayerList).string(info.PlayerList);
  out.endObject();
}

void writeJson(json::Writer& out, const RangeData& range) {
  out.beginObject()
      .key("source")
      .string(sourceName(range.plan.source))
      .key("from")
      .string(timeText(range.plan.from))
      .key("to")
      .string(timeText(range.plan.to))
      .key("bucket_seconds")
      .integer(range.plan.bucketSeconds)
      .key("buckets")
      .beginArray();
  for (const RangeBucket& bucket : range.buckets) {
    out.beginObject()
        .key("time")
        .string(clock::rfc3339Text(bucket.start))
        .key("samples")
        .integer(bucket.samples)
        .key("online_samples")
        .integer(bucket.onlineSamples)
        .key("tps_samples")
        .integer(bucket.tpsSamples)
        .key("tps_min");
    writeOptional(out, bucket.tpsMin);
    out.key("tps_avg");
    writeOptional(out, bucket.tpsAvg);
    out.key("tps_max");
    writeOptional(out, bucket.tpsMax);
    out.key("players_max")
        .integer(bucket.playersMax)
        .key("players_avg")
        .number(bucket.playersAvg)
        .key("max_player")
        .integer(bucket.capacity);
    // Only where the server's kind gives MSPT: a bucket without tick times reads as before.
    if (bucket.msptSamples > 0) {
      // The count decides whether both keys appear; a value missing in such a bucket would still
      // be written as null.
      out.key("mspt_avg");
      writeOptional(out, bucket.msptAvg);
      out.key("mspt_max");
      writeOptional(out, bucket.msptMax);
    }
    out.endObject();
  }
  out.endArray().endObject();
}

void writeJson(json::Writer& out, const PlayersReport& report) {
  out.beginObject()
      .key("from")
      .string(timeText(report.from))
      .key("to")
      .string(timeText(report.to))
      .key("players_seen")
      .integer(report.playersSeen)
      .key("top")
      .beginArray();
  for (const PlayerPlaytime& p : report.top) {
    out.beginObject()
        .key("name")
        .string(p.name)
        .key("playtime")
        .integer(p.playtime)
        .key("sessions")
        .integer(p.sessions)
        .endObject();
  }
  out.endArray().key("new_players").beginArray();
  for (const NewPlayer& p : report.newPlayers) {
    out.beginObject()
        .key("name")
        .string(p.name)
        .key("first_seen")
        .string(timeText(p.firstSeen))
        .endObject();
  }
  out.endArray().key("peak");
  // The pair holds the player count first and the time in seconds second. Without a peak the key
  // stays, with null as its value.
  if (report.peak) {
    out.beginObject()
        .key("players")
        .integer(report.peak->first)
        .key("time")
        .string(timeText(report.peak->second))
        .endObject();
  } else {
    out.null();
  }
  out.endObject();
}

void writeJson(json::Writer& out, std::string_view name, const std::vector<PlayerDay>& days) {
  out.beginObject().key("name").string(name).key("days").beginArray();
  for (const PlayerDay& d : days) {
    out.beginObject()
        .key("day")
        .string(timeText(d.day))
        .key("playtime")
        .integer(d.playtime)
        .key("sessions")
        .integer(d.sessions)
        .endObject();
  }
  out.endArray().endObject();
}

// The session count comes from its own field, not from the length of the array, so nothing here
// ties the two together.
void writeJson(json::Writer& out, const PlayerReport& report) {
  out.beginObject()
      .key("name")
      .string(report.name)
      .key("first_seen")
      .string(timeText(report.firstSeen))
      .key("last_seen")
      .string(timeText(report.lastSeen))
      .key("playtime")
      .integer(report.playtime)
      .key("session_count")
      .integer(report.sessionCount)
      .key("sessions")
      .beginArray();
  for (const PlayerSession& s : report.sessions) {
    out.beginObject()
        .key("start")
        .string(timeText(s.start))
        .key("end")
        .string(timeText(s.end))
        .endObject();
  }
  out.endArray().endObject();
}

}  // namespace corvane::store
