#include "web/status_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "history_fixture.h"
#include "support/fixed_zone.h"
#include "support/http_test_server.h"

namespace corvane::web {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ThresholdsTest, TheLowTpsThresholdOnlyWhileItsRuleIsOn) {
  config::WarnConfig warn;
  warn.EnabledType.LowTps.Threshold = 18;
  for (const bool enabled : {false, true}) {
    warn.EnabledType.LowTps.Enabled = enabled;
    json::Writer out;
    writeJson(out, thresholdsFrom(warn, 10), {std::chrono::hours(-10), "Pacific/Honolulu"});
    EXPECT_EQ(out.finish().value(),
              std::string(enabled ? R"({"low_tps":18,)" : R"({"low_tps":null,)") +
                  R"("sample_interval":10,"utc_offset":-36000,"time_zone":"Pacific/Honolulu"})");
  }
}

class APIHandlerTest : public ::testing::Test {
 protected:
  APIHandlerTest()
      : server_(APIHandler({"<Corvane & co>", "mc.example:25565", "", "A \"quiet\" server"},
                           {.lowTps = 16.5, .sampleIntervalSeconds = 10}, reading_.reader())) {
    history_.add("2024-05-01 00:00:00");
    history_.add("2024-05-01 00:00:10", 19.87, "alice,bob");
    history_.add("2024-05-01 00:00:20");
    history_.addInfinity("2024-05-02 00:00:00");
  }

  test::RawResponse get(const std::string& method, const std::string& target,
                        const std::string& body = "") {
    Result<test::RawResponse> response = test::exchange(
        server_.port(), method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(response.ok()) << response.error().text();
    return response.ok() ? response.value() : test::RawResponse{};
  }

  test::HistoryFile history_;
  test::HistoryReading reading_{history_.path()};
  test::LogLines log_;
  test::HttpTestServer server_;
};

TEST_F(APIHandlerTest, AnswersEachQueryWithItsStatusAndBody) {
  const std::string info = R"({"code":200,"data":{"server_name":"\u003cCorvane \u0026 co\u003e",)"
                           R"("server_address":"mc.example:25565","server_website":"",)"
                           R"("server_description":"A \"quiet\" server"}})"
                           "\n";
  const std::string refusal = clock::parseQueryTimeText("").error().text() + "\n";
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;  // JSON bodies come as "application/json", the others as plain text
  };
  const std::vector<Case> cases = {
      {"GET", "/api/?type=server_info", 200, info},
      {"POST", "/api/?type=server_info&time=x", 200, info},
      {"DELETE", "/api/deeper/path?type=server_info", 200, info},
      {"GET", "/api/?type=SERVER_INFO", 400, "Invalid request type\n"},
      {"GET", "/api/?type=server_info%20", 400, "Invalid request type\n"},
      {"GET", "/api/", 400, "Invalid request type\n"},
      {"GET", "/api/?type=detailed_info", 400, refusal},
      {"GET", "/api/?type=detailed_info&time=2024/05/01+00:00:00", 200,
       R"({"code":200,"data":{"time":"2024-05-01T00:00:10Z","is_online":true,"tps":19.87,)"
       R"("online_player":1,"max_player":20,"player_list":"alice,bob"}})"
       "\n"},
      {"GET", "/api/?type=detailed_info&time=2024/05/01%200:00:10.5", 200,
       R"({"code":200,"data":{"time":"2024-05-01T00:00:20Z","is_online":true,"tps":20,)"
       R"("online_player":0,"max_player":20}})"
       "\n"},
      {"GET", "/api/?type=detailed_info&time=2024/05/03+00:00:00", 404,
       "no sample after the given time\n"},
      {"GET", "/api/?type=range&from=2024/05/01+00:00:00&to=2024/05/01+00:00:30&points=2", 200,
       R"({"code":200,"data":{"source":"raw","from":"2024-05-01T00:00:00Z",)"
       R"("to":"2024-05-01T00:00:30Z","bucket_seconds":15,"buckets":[)"
       R"({"time":"2024-05-01T00:00:00Z","samples":2,"online_samples":2,"tps_samples":2,)"
       R"("tps_min":19.87,"tps_avg":19.935000000000002,"tps_max":20,"players_max":1,"players_avg":0.5,)"
       R"("max_player":20},{"time":"2024-05-01T00:00:15Z","samples":1,"online_samples":1,)"
       R"("tps_samples":1,"tps_min":20,"tps_avg":20,"tps_max":20,"players_max":0,)"
       R"("players_avg":0,"max_player":20}]}})"
       "\n"},
      // The infinite TPS is no TPS reading; a range with no samples has no buckets.
      {"GET", "/api/?type=range&from=2024/05/02+00:00:00&to=2024/05/03+00:00:00&points=1", 200,
       R"({"code":200,"data":{"source":"hour","from":"2024-05-02T00:00:00Z",)"
       R"("to":"2024-05-03T00:00:00Z","bucket_seconds":86400,"buckets":[)"
       R"({"time":"2024-05-02T00:00:00Z","samples":1,"online_samples":1,"tps_samples":0,)"
       R"("tps_min":null,"tps_avg":null,"tps_max":null,"players_max":0,"players_avg":0,)"
       R"("max_player":20}]}})"
       "\n"},
      {"GET", "/api/?type=range&from=2030/01/01+00:00:00&to=2030/01/01+01:00:00&points=60", 200,
       R"({"code":200,"data":{"source":"minute","from":"2030-01-01T00:00:00Z",)"
       R"("to":"2030-01-01T01:00:00Z","bucket_seconds":60,"buckets":[]}})"
       "\n"},
      {"GET", "/api/?type=range&from=2024/05/02+00:00:00&to=2024/05/01+00:00:00&points=10", 400,
       "the end of the range is not after its start\n"},
      {"GET", "/api/?type=range&from=2024/05/01+00:00:00&to=2024/05/02+00:00:00&points=1e3", 400,
       "the number of points must be from 1 to 2000\n"},
      {"GET", "/api/?type=range&from=2024/05/01+00:00:00&to=2024/05/02+00:00:00", 400,
       "the number of points must be from 1 to 2000\n"},
      {"GET", "/api/?type=range&to=2024/05/02+00:00:00&points=10", 400, refusal},
      {"GET", "/api/?type=players&from=2024/05/01+00:00:00&to=2024/05/02+00:00:00", 200,
       R"({"code":200,"data":{"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z",)"
       R"("players_seen":2,"top":[{"name":"alice","playtime":10,"sessions":1},)"
       R"({"name":"bob","playtime":10,"sessions":1}],"new_players":[)"
       R"({"name":"alice","first_seen":"2024-05-01T00:00:10Z"},)"
       R"({"name":"bob","first_seen":"2024-05-01T00:00:10Z"}],)"
       R"("peak":{"players":1,"time":"2024-05-01T00:00:10Z"}}})"
       "\n"},
      {"GET", "/api/?type=player&name=bob&from=2024/05/01+00:00:15&to=2024/05/03+00:00:00", 200,
       R"({"code":200,"data":{"name":"bob","first_seen":"2024-05-01T00:00:10Z",)"
       R"("last_seen":"2024-05-01T00:00:10Z","playtime":5,"session_count":1,"sessions":[)"
       R"({"start":"2024-05-01T00:00:10Z","end":"2024-05-01T00:00:20Z"}]}})"
       "\n"},
      {"GET", "/api/?type=player&name=carol&from=2024/05/01+00:00:00&to=2024/05/02+00:00:00", 404,
       "no player of that name\n"},
      {"GET", "/api/?type=player&from=2024/05/01+00:00:00&to=2024/05/02+00:00:00", 400,
       "no player name given\n"},
      {"GET", "/api/?type=players&from=2024/05/02+00:00:00&to=2024/05/01+00:00:00", 400,
       "the end of the range is not after its start\n"},
      {"GET", "/api/?type=incidents&from=2024/05/01+00:00:00&to=2024/05/02+00:00:00", 200,
       R"({"code":200,"data":{"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z",)"
       R"("total":0,"incidents":[]}})"
       "\n"},
      {"GET", "/api/?type=incidents&from=2024/05/01+00:00:00", 400, refusal},
      {"GET", "/api/?type=player_search&prefix=a&from=2024/05/01+00:00:00&to=2024/05/02+00:00:00",
       200, R"({"code":200,"data":{"names":["alice"]}})" "\n"},
      // A prefix is bytes, not a pattern; names seen only outside the range are not found.
      {"GET", "/api/?type=player_search&prefix=%25&from=2024/05/01+00:00:00&to=2024/05/02+00:00:00",
       200, R"({"code":200,"data":{"names":[]}})" "\n"},
      {"GET", "/api/?type=player_search&prefix=b&from=2024/05/03+00:00:00&to=2024/05/04+00:00:00",
       200, R"({"code":200,"data":{"names":[]}})" "\n"},
      {"GET", "/api/?type=player_search&from=2024/05/01+00:00:00&to=2024/05/02+00:00:00", 400,
       "the name prefix must be 1 to 64 bytes\n"},
  };
  for (const Case& c : cases) {
    const test::RawResponse response = get(c.method, c.target);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(response.body, c.body) << c.method << " " << c.target;
    EXPECT_EQ(response.header("Content-Type"),
              c.body.starts_with("{") ? "application/json" : "text/plain; charset=utf-8")
        << c.method << " " << c.target;
  }
  EXPECT_TRUE(log_.take().empty());
}

TEST_F(APIHandlerTest, ThresholdsNameTheHostsZoneAsItIsNow) {
  for (const auto& [tz, zone] : {std::pair{"Asia/Kathmandu", R"("utc_offset":20700,"time_zone":"Asia/Kathmandu")"},
                                 std::pair{"Pacific/Kiritimati", R"("utc_offset":50400,"time_zone":"Pacific/Kiritimati")"}}) {
    test::FixedZone fixed(tz);
    const test::RawResponse response = get("GET", "/api/?type=thresholds");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body,
              std::string(R"({"code":200,"data":{"low_tps":16.5,"sample_interval":10,)") + zone +
                  "}}\n");
  }
}

TEST_F(APIHandlerTest, ParametersComeFromTheQueryStringOnly) {
  EXPECT_EQ(get("POST", "/api/", "type=server_info").status, 400);
}

TEST_F(APIHandlerTest, AStoredInfinityIsAnsweredAsNull) {
  const test::RawResponse response =
      get("GET", "/api/?type=detailed_info&time=2024/05/01+23:00:00");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body,
            R"({"code":200,"data":{"time":"2024-05-02T00:00:00Z","is_online":true,"tps":null,)"
            R"("online_player":0,"max_player":20}})"
            "\n");
}

TEST_F(APIHandlerTest, AFailedReadGets500AndALogLine) {
  history_.add("not a time");
  const test::RawResponse response =
      get("GET", "/api/?type=detailed_info&time=2024/05/03+00:00:00");
  EXPECT_EQ(response.status, 500);
  EXPECT_THAT(response.body, StartsWith("converting column"));
  EXPECT_THAT(log_.take(), ElementsAre(StartsWith("Error getting data from database: ")));
}

TEST(APIHandlerFileTest, AMissingHistoryFolderGets500AndTheServerGoesOn) {
  test::LogLines log;
  test::HistoryReading missing("/nonexistent-corvane-folder/history.db");
  test::HttpTestServer server(APIHandler({}, {}, missing.reader()));
  const std::string request =
      "GET /api/?type=detailed_info&time=2024/05/01+00:00:00 HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int attempt = 0; attempt < 2; ++attempt) {
    Result<test::RawResponse> response = test::exchange(server.port(), request);
    ASSERT_TRUE(response.ok()) << response.error().text();
    EXPECT_EQ(response.value().status, 500);
    EXPECT_THAT(response.value().body, HasSubstr("unable to open database file"));
    EXPECT_THAT(log.take(), ElementsAre(HasSubstr("unable to open database file")));
  }
  // server_info touches no file.
  Result<test::RawResponse> info =
      test::exchange(server.port(), "GET /api/?type=server_info HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().status, 200);
}

}  // namespace
}  // namespace corvane::web
