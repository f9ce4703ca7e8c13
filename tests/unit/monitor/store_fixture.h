#pragma once
// What the history store's tests share: a fresh history file with its table in a folder of its
// own, SQL run on it beside the store's operations, and samples stored as the sample writer does.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "common/clock.h"
#include "monitor/history_store.h"

namespace corvane::monitor::test {

// 2024-05-01 00:00:00 as wall-clock seconds, where generated histories begin.
inline constexpr int64_t kDayStart = 1714521600;

// A time given as wall-clock seconds, and its stored text.
inline clock::ZonedTime timeAt(int64_t wall) {
  return clock::ZonedTime{std::chrono::sys_seconds{std::chrono::seconds{wall}}};
}
inline std::string textAt(int64_t wall) { return clock::storageTimeText(timeAt(wall)); }

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    db_ = std::make_unique<Database>(Database::open(dir_ / "history.db").value());
    ASSERT_EQ(createTable(*db_), std::nullopt);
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
    ASSERT_EQ(outcome.transient, std::nullopt);
  }

  std::filesystem::path dir_;
  std::unique_ptr<Database> db_;
};

}  // namespace corvane::monitor::test
