/*
 * Checks how incidents, such as an outage or a spell of low TPS, are saved, listed, closed and
 * written as JSON. An incident without an end is still going; saving it again with an end updates
 * its row through the id it carries. Reads take a half-open time range and give what overlaps it,
 * newest first, with a total. Times in the tests are seconds into the fixture's day, added to
 * kDayStart before they reach the store.
 */
#include "store/incidents.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace corvane::store::test {
namespace {

class IncidentsTest : public HistoryStoreTest {
 protected:
  // Saves an incident and returns the same object, so the id it has after the save goes with it
  // and a later saveIncident updates that row. The duration follows from the times: 100 to 200
  // gives 100 seconds, and no end leaves both end and duration empty.
  Incident stored(const char* kind, int64_t start, std::optional<int64_t> end) {
    Incident incident{.kind = kind,
                      .start = kDayStart + start,
                      .end = end ? std::optional(kDayStart + *end) : std::nullopt,
                      .seconds = end ? std::optional(*end - start) : std::nullopt,
                      .worstTps = std::nullopt,
                      .players = 2,
                      .playerList = "a,b",
                      .alert = "sent"};
    EXPECT_TRUE(saveIncident(*db_, incident).ok());
    return incident;
  }

  // The kinds and starts (seconds into the day) that a read of [from, to) lists, and its total.
  std::string read(int64_t from, int64_t to) {
    const Result<IncidentsReport> report = getIncidents(*db_, {kDayStart + from, kDayStart + to});
    if (!report) return "error: " + report.error().text();
    std::string out = std::to_string(report.value().total) + ":";
    for (const Incident& i : report.value().incidents) {
      out += " " + i.kind + "@" + std::to_string(i.start - kDayStart);
    }
    return out;
  }
};

TEST_F(IncidentsTest, AReadListsWhatOverlapsTheRangeNewestFirst) {
  stored("offline", 100, 200);
  stored("low_tps", 300, 400);
  stored("offline", 500, std::nullopt);  // still going
  const struct {
    int64_t from, to;
    const char* listed;
  } cases[] = {
      {0, 1000, "3: offline@500 low_tps@300 offline@100"},
      {150, 160, "1: offline@100"},  // inside an incident
      {200, 300, "1: offline@100"},  // one ending at the range's start, none starting at its end
      {401, 499, "0:"},
      {10000, 20000, "1: offline@500"},  // an open one reaches to now
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.from, c.to), c.listed) << c.from << "-" << c.to;
}

TEST_F(IncidentsTest, AnUpdateRewritesItsRowAndAReplacedFileGetsANewOne) {
  Incident incident = stored("low_tps", 10, std::nullopt);
  // The id must be the same after the second save, which shows that the row was updated and not
  // added again.
  const int64_t id = incident.id;
  incident.worstTps = 12.5;
  incident.end = kDayStart + 40;
  incident.seconds = 30;
  ASSERT_TRUE(saveIncident(*db_, incident).ok());
  EXPECT_EQ(incident.id, id);
  EXPECT_EQ(column("SELECT count(*) || ' ' || worst_tps || ' ' || seconds FROM incidents"),
            std::vector<std::string>{"1 12.5 30"});
  exec("DELETE FROM incidents");
  // The incident still carries the id of a row that is gone. An update alone would change nothing
  // and lose it, so the save has to insert a row instead.
  ASSERT_TRUE(saveIncident(*db_, incident).ok());
  EXPECT_EQ(column("SELECT count(*) FROM incidents"), std::vector<std::string>{"1"});
}

TEST_F(IncidentsTest, TheStartClosesWhatAStoppedProcessLeftOpenAtTheNewestSample) {
  stored("offline", 100, std::nullopt);
  save(150);
  save(170, false);
  stored("low_tps", 500, std::nullopt);  // after every sample: ends where it began
  // The newest sample is at 170, though it is an offline one, so the outage from 100 ends there
  // after 70 seconds. The incident from 500 would get an end before its start, 170 - 500 = -330
  // seconds, and so it ends at 500 with a duration of 0.
  ASSERT_TRUE(closeOpenIncidents(*db_).ok());
  EXPECT_EQ(column("SELECT kind || ' ' || (end - " + std::to_string(kDayStart) +
                   ") || ' ' || seconds FROM incidents ORDER BY start"),
            (std::vector<std::string>{"offline 170 70", "low_tps 500 0"}));
}

TEST_F(IncidentsTest, TheJsonOfAReport) {
  Incident low = stored("low_tps", 10, 40);
  low.worstTps = 12.5;
  ASSERT_TRUE(saveIncident(*db_, low).ok());
  Incident open = stored("offline", 100, std::nullopt);
  open.players = 0;
  open.playerList = "";
  open.alert = "maintenance";
  ASSERT_TRUE(saveIncident(*db_, open).ok());
  const Result<IncidentsReport> report = getIncidents(*db_, {kDayStart, kDayStart + 3600});
  ASSERT_TRUE(report.ok());
  // The outage comes first because it began later, at second 100, which is 00:01:40. An open
  // incident writes null for its end and duration, and the stored player list becomes an array,
  // with empty text giving an empty array and not one blank name.
  EXPECT_EQ(jsonOf(report.value()),
            "{\"from\":\"2024-05-01T00:00:00Z\",\"to\":\"2024-05-01T01:00:00Z\",\"total\":2,"
            "\"incidents\":[{\"kind\":\"offline\",\"start\":\"2024-05-01T00:01:40Z\",\"end\":null,"
            "\"duration\":null,\"worst_tps\":null,\"players\":0,\"player_list\":[],\"alert\":"
            "\"maintenance\"},{\"kind\":\"low_tps\",\"start\":\"2024-05-01T00:00:10Z\",\"end\":"
            "\"2024-05-01T00:00:40Z\",\"duration\":30,\"worst_tps\":12.5,\"players\":2,"
            "\"player_list\":[\"a\",\"b\"],\"alert\":\"sent\"}]}");
}

}  // namespace
}  // namespace corvane::store::test
