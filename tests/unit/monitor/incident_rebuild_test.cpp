#include "monitor/incident_rebuild.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/incidents.h"

namespace corvane::monitor {
namespace {

constexpr int64_t kStart = 1714521600;  // 2024-05-01 00:00:00, wall seconds

struct Row {
  int64_t time;
  bool online;
  std::optional<double> tps;
  int64_t players;
};

// Three days every 10 s, walking through states: up, down, slow, players only; now and then
// the samples stop for a few minutes.
std::vector<Row> generatedHistory() {
  std::mt19937 random(27);
  std::vector<Row> rows;
  int64_t time = kStart;
  enum { Up, Down, Slow, NoTps } state = Up;
  int64_t players = 3;
  while (time < kStart + 3 * int64_t{86400}) {
    if (random() % 40 == 0) state = static_cast<decltype(state)>(random() % 4);
    if (random() % 500 == 0) time += static_cast<int64_t>(60 + random() % 600);  // nothing watched
    if (random() % 20 == 0) players = static_cast<int64_t>(random() % 8);
    const bool online = state != Down;
    std::optional<double> tps;
    if (state == Up) tps = 18 + static_cast<double>(random() % 30) / 10.0;
    // 9 to 15.9: some at or above 15
    if (state == Slow) tps = 9 + static_cast<double>(random() % 70) / 10.0;
    rows.push_back({time, online, online ? tps : std::optional(0.0), online ? players : 0});
    time += 10;
  }
  return rows;
}

// The incidents the rows hold, worked out from them alone: outages from the last online row
// before them (when no gap lies between) to the first online row after; dips from the first row
// below 15 TPS to the first at or above it, or the first offline row; a gap ends both at the row
// before it. As "kind start end worst players".
struct Expectation {
  std::vector<std::string> out;
  std::optional<int64_t> downSince, slowSince;
  std::optional<double> worst;
  std::optional<int64_t> lastOnline;
  int64_t lastPlayers = 0, downPlayers = 0, slowPlayers = 0;

  void line(const char* kind, int64_t start, int64_t end, std::optional<double> w,
            int64_t players) {
    out.push_back(std::string(kind) + " " + std::to_string(start - kStart) + " " +
                  std::to_string(end - kStart) + " " + (w ? std::to_string(*w) : "-") + " " +
                  std::to_string(players));
  }
  void endOutage(int64_t at) {
    if (downSince) line("offline", *downSince, at, std::nullopt, downPlayers);
    downSince.reset();
  }
  void endDip(int64_t at) {
    if (slowSince) line("low_tps", *slowSince, at, worst, slowPlayers);
    slowSince.reset();
  }
  // Nothing was watched after the row at `before`.
  void gap(int64_t before) {
    endOutage(before);
    endDip(before);
    lastOnline.reset();
  }
  void offline(const Row& row) {
    endDip(row.time);
    if (!downSince) {
      downSince = lastOnline.value_or(row.time);
      downPlayers = lastPlayers;
    }
  }
  void online(const Row& row) {
    endOutage(row.time);
    lastOnline = row.time;
    lastPlayers = row.players;
    if (row.tps && *row.tps < 15) {
      if (!slowSince) {
        slowSince = row.time;
        slowPlayers = row.players;
        worst = row.tps;
      }
      worst = std::min(*worst, *row.tps);
    } else if (row.tps) {
      endDip(row.time);
    }
  }
};

std::vector<std::string> expected(const std::vector<Row>& rows) {
  Expectation expectation;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (i > 0 && row.time - rows[i - 1].time > 60) expectation.gap(rows[i - 1].time);
    if (row.online) {
      expectation.online(row);
    } else {
      expectation.offline(row);
    }
  }
  expectation.endOutage(rows.back().time);
  expectation.endDip(rows.back().time);
  return expectation.out;
}

class IncidentRebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-rebuild-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    db_ = std::make_unique<store::Database>(
        store::Database::open(dir_ / "history.db", {.maxConnections = 1}).value());
    ASSERT_TRUE(store::createTable(*db_).ok());
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  void insert(const std::vector<Row>& rows) {
    Result<store::Database::Lease> lease = db_->lend();
    sqlite3* connection = lease.value().get();
    sqlite3_exec(connection, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(connection, "INSERT INTO data VALUES (?1, ?2, ?3, ?4, 20, ?5)", -1, &stmt,
                       nullptr);
    for (const Row& row : rows) {
      const std::string time = store::wallStorageText(row.time);
      const std::string names = row.players ? "p" + std::to_string(row.players) : "";
      sqlite3_bind_text(stmt, 1, time.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(stmt, 2, row.online ? 1 : 0);
      if (row.tps) {
        sqlite3_bind_double(stmt, 3, *row.tps);
      } else {
        sqlite3_bind_null(stmt, 3);
      }
      sqlite3_bind_int64(stmt, 4, row.players);
      sqlite3_bind_text(stmt, 5, names.c_str(), -1, SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr);
  }

  std::vector<std::string> stored() {
    Result<store::IncidentsReport> report = store::getIncidents(*db_, {0, kStart * 2});
    EXPECT_TRUE(report.ok());
    std::vector<std::string> out;
    for (const store::Incident& i : report.value().incidents) {
      EXPECT_EQ(i.alert, kAlertUnknown);
      EXPECT_EQ(i.seconds, *i.end - i.start);
      out.push_back(
          i.kind + " " + std::to_string(i.start - kStart) + " " + std::to_string(*i.end - kStart) +
          " " + (i.worstTps ? std::to_string(*i.worstTps) : "-") + " " + std::to_string(i.players));
    }
    std::reverse(out.begin(), out.end());  // oldest first, as the rows come
    return out;
  }

  std::filesystem::path dir_;
  std::unique_ptr<store::Database> db_;
};

TEST_F(IncidentRebuildTest, AGeneratedHistoryFoldsIntoTheIncidentsItHolds) {
  const std::vector<Row> rows = generatedHistory();
  insert(rows);
  std::vector<std::string> lines;
  config::EnabledTypeConfig rules;  // both rules off: dips are below 15 TPS
  ASSERT_TRUE(
      rebuildIncidents(*db_, rules, [&](const std::string& l) { lines.push_back(l); }).ok());
  std::vector<std::string> want = expected(rows);
  // Oldest first by start; a dip that an outage ends comes before the outage, as it began first.
  std::stable_sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
    return std::stoll(a.substr(a.find(' ') + 1)) < std::stoll(b.substr(b.find(' ') + 1));
  });
  std::vector<std::string> got = stored();
  std::stable_sort(got.begin(), got.end(), [](const std::string& a, const std::string& b) {
    return std::stoll(a.substr(a.find(' ') + 1)) < std::stoll(b.substr(b.find(' ') + 1));
  });
  ASSERT_GT(want.size(), 20u);
  EXPECT_EQ(got, want);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[INFO] Finding the incidents in " + std::to_string(rows.size()) + " samples...");
  EXPECT_EQ(lines[1], "[INFO] Found " + std::to_string(want.size()) + " incidents");
}

TEST_F(IncidentRebuildTest, AFileFoldedOrWithIncidentsIsLeftAsItIs) {
  insert({{kStart, true, 20.0, 1}, {kStart + 10, false, 0.0, 0}, {kStart + 20, true, 20.0, 1}});
  store::Incident live{.kind = "offline",
                .start = kStart,
                .end = kStart + 20,
                .seconds = 20,
                .worstTps = std::nullopt,
                .players = 1,
                .playerList = "a",
                .alert = "sent"};
  ASSERT_TRUE(store::saveIncident(*db_, live).ok());
  std::vector<std::string> lines;
  const auto progress = [&](const std::string& l) { lines.push_back(l); };
  ASSERT_TRUE(rebuildIncidents(*db_, {}, progress).ok());
  EXPECT_TRUE(lines.empty());
  // Marked: a later start does not fold, even with the table emptied.
  {
    Result<store::Database::Lease> lease = db_->lend();
    sqlite3_exec(lease.value().get(), "DELETE FROM incidents", nullptr, nullptr, nullptr);
  }
  ASSERT_TRUE(rebuildIncidents(*db_, {}, progress).ok());
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace corvane::monitor
