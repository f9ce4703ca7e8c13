#pragma once
// What the history store's tests share: a fresh history file with its table in a folder of its
// own, SQL run on it beside the store's operations, samples stored as the sample writer does, and
// the reads' samples as JSON.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "store/history_store.h"

namespace corvane::store::test {

// 2024-05-01 00:00:00 as wall-clock seconds, where generated histories begin.
inline constexpr int64_t kDayStart = 1714521600;
// An hour and a day in seconds.
inline constexpr int64_t kHour = 3600, kDay = 86400;

// A time given as wall-clock seconds, and its stored text.
inline clock::ZonedTime timeAt(int64_t wall) {
  return clock::ZonedTime{std::chrono::sys_seconds{std::chrono::seconds{wall}}};
}
inline std::string textAt(int64_t wall) { return clock::storageTimeText(timeAt(wall)); }

// A storage time text after every one the tests store: no row lies ahead of it.
inline constexpr std::string_view kEndOfTime = "9999-12-31 23:59:59";

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    db_ = std::make_unique<Database>(Database::open(dir_ / "history.db").value());
    ASSERT_TRUE(createTable(*db_).ok());
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Runs SQL that no store operation would, for setting up foreign rows and checking storage.
  void exec(const std::string& sql) {
    Result<Database::Lease> lease = db_->lend();
    ASSERT_TRUE(lease.ok());
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(lease.value().get(), sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << message;
  }

  // Stores `samples` in one transaction, as the sample writer does.
  void store(std::span<const Sample> samples) {
    exec("BEGIN");
    const SaveOutcome outcome = saveSamples(*db_, samples);
    exec("COMMIT");
    ASSERT_TRUE(outcome.transient.ok());
  }

  std::filesystem::path dir_;
  std::unique_ptr<Database> db_;
};

// A query time text as a time.
inline clock::ZonedTime queryTime(const char* text) {
  return clock::parseQueryTimeText(text).value();
}

// The storage time text of a second of 2024-05-01.
inline std::string storageText(int second) {
  char text[32];
  std::snprintf(text, sizeof text, "2024-05-01 %02d:%02d:%02d", second / 3600, second / 60 % 60,
                second % 60);
  return text;
}

// Every sample of one getLaterData, or its error.
inline Result<std::vector<ServerData>> getLaterList(Database& db, const clock::ZonedTime& t) {
  std::vector<ServerData> list;
  if (Status status = getLaterData(db, t, [&list](const ServerData& s) { list.push_back(s); });
      !status.ok()) {
    return status.error();
  }
  return list;
}

template <class Record>
std::string jsonOf(const Record& record) {
  json::Writer out;
  writeJson(out, record);
  Result<std::string> text = out.finish();
  return text.ok() ? text.value() : "error: " + text.error().text();
}

// The store's own tests: a column of SQL's answers, and a sample stored at a second of the day.
class HistoryStoreTest : public StoreTest {
 protected:
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> values;
    Result<Database::Lease> lease = db_->lend();
    sqlite3_exec(
        lease.value().get(), sql.c_str(),
        [](void* out, int, char** row, char**) {
          static_cast<std::vector<std::string>*>(out)->push_back(row[0] ? row[0] : "NULL");
          return 0;
        },
        &values, nullptr);
    return values;
  }

  void save(int second, bool online = true, double tps = 20) {
    ASSERT_TRUE(saveData(*db_, {storageText(second), online, tps, 1, 20, "a"}).ok());
  }
};

// The samples of one getLaterData as "time|json" lines, or its error.
inline std::vector<std::string> laterLines(Database& db, const char* queryText) {
  std::vector<std::string> lines;
  const Status status = getLaterData(db, queryTime(queryText), [&](const ServerData& s) {
    lines.push_back(clock::storageTimeText(s.Time) + "|" + jsonOf(s));
  });
  if (!status.ok()) return {"error: " + status.error().text()};
  return lines;
}

}  // namespace corvane::store::test
