/*
 * Pins the exact JSON text written for the store's records, including which members become null
 * and which are left out. The test builds records by hand, derives variants by copying them, and
 * runs a table in which each case writes one record into a fresh writer. A failure while writing
 * is seen only when the writer is finished.
 */
#include "store/store_json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>

#include "store/rollups.h"
#include "store/sessions.h"
#include "store_fixture.h"

namespace corvane::store {
namespace {

using test::kDayStart;
using test::timeAt;

// The store's records as the replies write them, byte for byte, with the members that come and go
// (a player list, a TPS reading, a peak) and a TPS that has no JSON form.
TEST(StoreJson, WritesEachRecordWithTheMembersItHas) {
  ServerData offline;
  offline.Time = timeAt(kDayStart);
  // The seconds are wall time already, so the offset changes only the suffix: the text stays at
  // 00:00:00 and gains +08:00.
  offline.Time.offset = std::chrono::hours(8);
  // A missing reading is written as null, unlike an empty player list, whose member disappears.
  offline.Tps.reset();
  DetailedInfo named;
  named.Time = timeAt(kDayStart + 10);
  named.IsOnline = true;
  // 19.87 has no exact binary form, so the expected text also checks that the writer produces the
  // short decimal.
  named.Tps = 19.87;
  named.OnlinePlayer = 2;
  named.MaxPlayer = 20;
  named.PlayerList = "a,b";
  DetailedInfo nobody = named;
  nobody.PlayerList.clear();
  ServerData lagging = named;
  // JSON has no way to write infinity, so this record must make finish() return an error instead
  // of text.
  lagging.Tps = std::numeric_limits<double>::infinity();

  RangeData range;
  // The 120 seconds at 60 a bucket give the two buckets below. Their values are positional, in the
  // order of the JSON members from time to max_player, so a reordered field would shift them.
  range.plan = {RangeSource::Minute, kDayStart, kDayStart + 120, 60};
  range.buckets.push_back(
      {timeAt(kDayStart), 6, 0, 0, std::nullopt, std::nullopt, std::nullopt, 0, 0, 0});
  range.buckets.push_back({timeAt(kDayStart + 60), 6, 6, 6, 18.5, 19.25, 20, 3, 2.5, 20});
  // Copied before the tick times are set, so range keeps its buckets without them. In the copy
  // only the second bucket gets mspt members, and msptSamples itself is not written.
  RangeData ticking = range;
  ticking.buckets.back().msptSamples = 6;
  ticking.buckets.back().msptAvg = 12.25;
  ticking.buckets.back().msptMax = 51.5;

  PlayersReport quiet{kDayStart, kDayStart + 3600, 0, {}, {}, std::nullopt};
  // The peak pair holds the player count first, then the time: 2 players at 50 seconds.
  PlayersReport busy{kDayStart,
                     kDayStart + 3600,
                     2,
                     {{"名字", 70, 2}, {"bob", 10, 1}},
                     {{"bob", kDayStart + 50}},
                     std::pair<int64_t, int64_t>{2, kDayStart + 50}};
  // The last seen time is 60 and the session's end 70, kept apart so that a mix-up shows as
  // 00:01:00 in place of 00:01:10. The playtime of 10 is written as given, not worked out from the
  // session.
  PlayerReport bob{"bob",
                   kDayStart + 50,
                   kDayStart + 60,
                   10,
                   1,
                   {{"bob", kDayStart + 50, kDayStart + 60, kDayStart + 70}}};
  PlayerReport away{"away", kDayStart - 86400, kDayStart - 86000, 0, 0, {}};

  struct Case {
    const char* what;
    // A function per case lets one table hold records of different types, each reaching its own
    // writeJson.
    std::function<void(json::Writer&)> write;
    const char* json;  // or the writer's error
  };
  const Case cases[] = {
      {"an offline sample without a TPS reading, its time in its own zone",
       [&](json::Writer& out) { writeJson(out, offline); },
       R"({"time":"2024-05-01T00:00:00+08:00","is_online":false,"tps":null,"online_player":0,)"
       R"("max_player":0})"},
      {"a detailed sample with its names", [&](json::Writer& out) { writeJson(out, named); },
       R"({"time":"2024-05-01T00:00:10Z","is_online":true,"tps":19.87,"online_player":2,)"
       R"("max_player":20,"player_list":"a,b"})"},
      {"a detailed sample naming nobody leaves the list out",
       [&](json::Writer& out) { writeJson(out, nobody); },
       R"({"time":"2024-05-01T00:00:10Z","is_online":true,"tps":19.87,"online_player":2,)"
       R"("max_player":20})"},
      {"a TPS that is not finite fails the writer",
       [&](json::Writer& out) { writeJson(out, lagging); }, "error"},
      {"a range: a bucket without a TPS reading, and one with",
       [&](json::Writer& out) { writeJson(out, range); },
       R"({"source":"minute","from":"2024-05-01T00:00:00Z","to":"2024-05-01T00:02:00Z",)"
       R"("bucket_seconds":60,"buckets":[{"time":"2024-05-01T00:00:00Z","samples":6,)"
       R"("online_samples":0,"tps_samples":0,"tps_min":null,"tps_avg":null,"tps_max":null,)"
       R"("players_max":0,"players_avg":0,"max_player":0},{"time":"2024-05-01T00:01:00Z",)"
       R"("samples":6,"online_samples":6,"tps_samples":6,"tps_min":18.5,"tps_avg":19.25,)"
       R"("tps_max":20,"players_max":3,"players_avg":2.5,"max_player":20}]})"},
      {"a range whose second bucket has tick times",
       [&](json::Writer& out) { writeJson(out, ticking); },
       R"({"source":"minute","from":"2024-05-01T00:00:00Z","to":"2024-05-01T00:02:00Z",)"
       R"("bucket_seconds":60,"buckets":[{"time":"2024-05-01T00:00:00Z","samples":6,)"
       R"("online_samples":0,"tps_samples":0,"tps_min":null,"tps_avg":null,"tps_max":null,)"
       R"("players_max":0,"players_avg":0,"max_player":0},{"time":"2024-05-01T00:01:00Z",)"
       R"("samples":6,"online_samples":6,"tps_samples":6,"tps_min":18.5,"tps_avg":19.25,)"
       R"("tps_max":20,"players_max":3,"players_avg":2.5,"max_player":20,"mspt_avg":12.25,)"
       R"("mspt_max":51.5}]})"},
      {"players in a range without an online sample",
       [&](json::Writer& out) { writeJson(out, quiet); },
       R"({"from":"2024-05-01T00:00:00Z","to":"2024-05-01T01:00:00Z","players_seen":0,"top":[],)"
       R"("new_players":[],"peak":null})"},
      {"players, a newcomer and the peak", [&](json::Writer& out) { writeJson(out, busy); },
       R"({"from":"2024-05-01T00:00:00Z","to":"2024-05-01T01:00:00Z","players_seen":2,"top":[)"
       R"({"name":"名字","playtime":70,"sessions":2},{"name":"bob","playtime":10,"sessions":1}],)"
       R"("new_players":[{"name":"bob","first_seen":"2024-05-01T00:00:50Z"}],)"
       R"("peak":{"players":2,"time":"2024-05-01T00:00:50Z"}})"},
      {"a player's sessions end when the session ended, not at its last sample",
       [&](json::Writer& out) { writeJson(out, bob); },
       R"({"name":"bob","first_seen":"2024-05-01T00:00:50Z","last_seen":"2024-05-01T00:01:00Z",)"
       R"("playtime":10,"session_count":1,"sessions":[{"start":"2024-05-01T00:00:50Z",)"
       R"("end":"2024-05-01T00:01:10Z"}]})"},
      {"a player not seen in the range", [&](json::Writer& out) { writeJson(out, away); },
       R"({"name":"away","first_seen":"2024-04-30T00:00:00Z","last_seen":"2024-04-30T00:06:40Z",)"
       R"("playtime":0,"session_count":0,"sessions":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json::Writer out;
    c.write(out);
    const Result<std::string> text = out.finish();
    // A failed writer is compared as the word error, which cannot be mistaken for a record, since
    // those begin with a brace.
    EXPECT_EQ(text.ok() ? text.value() : "error", c.json);
  }
}

}  // namespace
}  // namespace corvane::store
