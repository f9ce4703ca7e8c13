#include "store/migrations.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/history_store.h"

namespace corvane::store {
namespace {

// The tables of a file that an earlier build made, before the file recorded its version: the
// table `data` as the first builds made it, with rows of every storage class its columns have held.
constexpr const char* kFirstData =
    "CREATE TABLE data (\n\t\ttime_index DATETIME NOT NULL PRIMARY KEY,\n\t\tonline BOOLEAN,\n"
    "\t\ttps INTEGER,\n\t\tonline_player INTEGER,\n\t\tmax_player INTEGER,\n"
    "\t\tplayer_list TEXT\n\t);\n"
    "INSERT INTO data VALUES ('2024-05-01 20:00:10', 1, 19.87, 2, 20, 'a,b'),\n"
    " ('2024-05-01 20:00:20', 0, 0, 0, 0, ''), ('2024-05-01 20:00:30', 1, NULL, 1, 20, 'a'),\n"
    " ('2024-05-01 20:00:40', 1, 20, 1, 20, x'6162'), ('2024-05-01T20:00:50Z', 1, 9e999, 1, 20,"
    " 'c'), (7, 'yes', 'fast', 1.5, NULL, NULL);\n";
// The tables beside it that later builds added, as they made them.
constexpr const char* kLaterTables =
    "CREATE TABLE rollup_minute (bucket INTEGER PRIMARY KEY, samples INTEGER NOT NULL, "
    "online_samples INTEGER NOT NULL, tps_samples INTEGER NOT NULL, tps_min REAL, tps_sum REAL "
    "NOT NULL, tps_max REAL, players_max INTEGER, players_sum REAL NOT NULL, capacity INTEGER);\n"
    "CREATE TABLE rollup_hour (bucket INTEGER PRIMARY KEY, samples INTEGER NOT NULL, "
    "online_samples INTEGER NOT NULL, tps_samples INTEGER NOT NULL, tps_min REAL, tps_sum REAL "
    "NOT NULL, tps_max REAL, players_max INTEGER, players_sum REAL NOT NULL, capacity INTEGER);\n"
    "CREATE TABLE history_marks (name TEXT PRIMARY KEY, time_index TEXT NOT NULL);\n"
    "INSERT INTO history_marks VALUES ('rollups', '2024-05-01 20:00:40');\n"
    "CREATE TABLE player_sessions (name TEXT NOT NULL, first_seen INTEGER NOT NULL, last_seen "
    "INTEGER NOT NULL, ended INTEGER NOT NULL, PRIMARY KEY (name, first_seen));\n"
    "CREATE INDEX player_sessions_last_seen ON player_sessions (last_seen);\n"
    "CREATE INDEX player_sessions_ended ON player_sessions (ended);\n";

class MigrationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-migrations-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ / "history.db";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Each row of `sql`'s answer on the file, its columns joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    sqlite3* connection = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &connection), SQLITE_OK);
    std::vector<std::string> out;
    char* message = nullptr;
    const int rc = sqlite3_exec(
        connection, sql.c_str(),
        [](void* lines, int count, char** values, char**) {
          std::string line;
          for (int i = 0; i < count; ++i)
            line += (i ? "|" : "") + std::string(values[i] != nullptr ? values[i] : "NULL");
          static_cast<std::vector<std::string>*>(lines)->push_back(line);
          return 0;
        },
        &out, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(connection);
    return out;
  }

  // What the table `data` is: its statement, its columns and its rows, each value by its class.
  std::vector<std::string> dataTable() {
    std::vector<std::string> all = rows("SELECT sql FROM sqlite_master WHERE name = 'data'");
    for (auto& row : rows("SELECT cid, name, type, \"notnull\", dflt_value, pk FROM "
                          "pragma_table_info('data')")) {
      all.push_back(row);
    }
    for (auto& row : rows("SELECT quote(time_index), quote(online), quote(tps), "
                          "quote(online_player), quote(max_player), quote(player_list) FROM data "
                          "ORDER BY rowid")) {
      all.push_back(row);
    }
    return all;
  }

  Status migrate() {
    Result<Database> db = Database::open(path_.string());
    if (!db) return db.error();
    return createTable(db.value());
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
};

TEST_F(MigrationsTest, AFileOfTheVersionBeforeKeepsItsDataTableExactly) {
  struct Case {
    const char* name;
    std::string tables;
  };
  const Case cases[] = {
      {"the tables of the last unversioned build", std::string(kFirstData) + kLaterTables},
      {"only the table data, as the first builds made it", kFirstData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    ASSERT_EQ(rows(c.tables), std::vector<std::string>{});
    ASSERT_EQ(rows("PRAGMA user_version"), std::vector<std::string>{"0"});
    const std::vector<std::string> data = dataTable();
    const std::vector<std::string> schema =
        rows("SELECT type, name, sql FROM sqlite_master WHERE name NOT IN ('rollup_minute', "
             "'rollup_hour')");

    ASSERT_TRUE(migrate().ok());
    EXPECT_EQ(rows("PRAGMA user_version"),
              std::vector<std::string>{std::to_string(latestSchemaVersion())});
    EXPECT_EQ(dataTable(), data);
    EXPECT_EQ(rows("SELECT * FROM history_marks"),
              c.tables.find("history_marks") != std::string::npos
                  ? std::vector<std::string>{"rollups|2024-05-01 20:00:40"}
                  : std::vector<std::string>{});
    // A file that held the first version's tables keeps them as they were but for the rollups'
    // MSPT columns, and gains the later versions' tables (incidents, tick_times); the other gets
    // them all beside data.
    const std::vector<std::string> after = rows("SELECT type, name, sql FROM sqlite_master");
    const auto unchanged = [this](const char* select) {
      return rows(std::string(select) +
                  " FROM sqlite_master WHERE name NOT IN ('rollup_minute', 'rollup_hour', "
                  "'tick_times', 'sqlite_autoindex_tick_times_1') AND tbl_name != 'incidents'");
    };
    if (c.tables.find("rollup_minute") != std::string::npos) {
      EXPECT_EQ(unchanged("SELECT type, name, sql"), schema);
    }
    EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master WHERE tbl_name = 'incidents'"),
              std::vector<std::string>{"2"});
    EXPECT_EQ(rows("SELECT count(*) FROM tick_times"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master WHERE name IN ('rollup_minute', "
                   "'rollup_hour', 'history_marks', 'player_sessions')"),
              std::vector<std::string>{"4"});

    // A file at the newest version is left as it is.
    ASSERT_TRUE(migrate().ok());
    EXPECT_EQ(rows("SELECT type, name, sql FROM sqlite_master"), after);
    EXPECT_EQ(dataTable(), data);
  }
}

TEST_F(MigrationsTest, ANewFileIsMadeAtTheNewestVersion) {
  ASSERT_TRUE(migrate().ok());
  EXPECT_EQ(rows("PRAGMA user_version"),
            std::vector<std::string>{std::to_string(latestSchemaVersion())});
  EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"data", "history_marks", "incidents", "player_sessions",
                                      "rollup_hour", "rollup_minute", "tick_times"}));
}

// A file of the first version with folded rollups: its rows and buckets stay, the buckets with no
// MSPT, the new rows' tick times going beside them, and a range over both draws MSPT only where
// a sample has it.
TEST_F(MigrationsTest, AFileOfTheFirstVersionGainsTickTimesBesideItsRows) {
  ASSERT_EQ(rows(std::string(kFirstData) + kLaterTables +
                 "INSERT INTO rollup_minute VALUES (28576560, 4, 3, 2, 19.87, 39.87, 20, 2, 4, "
                 "20);\nPRAGMA user_version = 1;"),
            std::vector<std::string>{});
  const std::vector<std::string> data = dataTable();
  ASSERT_TRUE(migrate().ok());
  EXPECT_EQ(rows("PRAGMA user_version"),
            std::vector<std::string>{std::to_string(latestSchemaVersion())});
  EXPECT_EQ(dataTable(), data);
  EXPECT_EQ(rows("SELECT * FROM rollup_minute"),
            std::vector<std::string>{"28576560|4|3|2|19.87|39.87|20.0|2|4.0|20|0|0.0|NULL"});

  Result<Database> db = Database::open(path_.string());
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(saveData(db.value(), Sample{.time = "2024-05-01 20:01:10",
                                        .online = true,
                                        .tps = 18.0,
                                        .onlinePlayer = 1,
                                        .maxPlayer = 20,
                                        .playerList = "a",
                                        .msptAvg = 55.5,
                                        .msptMax = 80.25}).ok());
  EXPECT_EQ(rows("SELECT * FROM tick_times"),
            std::vector<std::string>{"2024-05-01 20:01:10|55.5|80.25"});
  EXPECT_EQ(rows("SELECT bucket, mspt_samples, mspt_sum, mspt_max FROM rollup_minute ORDER BY "
                 "bucket"),
            (std::vector<std::string>{"28576560|0|0.0|NULL", "28576561|1|55.5|80.25"}));
}

}  // namespace
}  // namespace corvane::store
