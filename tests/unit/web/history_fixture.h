#pragma once
// What the API and feed tests share: a history file in a folder of its own, seeded through the
// store, and the log lines written while a test runs.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "common/worker_pool.h"
#include "store/history_store.h"
#include "store/rollups.h"
#include "web/history_reader.h"

namespace corvane::test {

class HistoryFile {
 public:
  HistoryFile() {
    char pattern[] = "/tmp/corvane-web-XXXXXX";
    if (mkdtemp(pattern) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = pattern;
    db_.emplace(store::Database::open(path()).value());
    EXPECT_TRUE(store::createTable(*db_).ok());
    // A test's file need not outlive a power loss: without waiting for the disk, seeding
    // thousands of samples takes a moment. The handle's one connection stores every sample.
    Result<store::Database::Lease> lease = db_->lend();
    EXPECT_EQ(
        sqlite3_exec(lease.value().get(), "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr),
        SQLITE_OK);
  }
  ~HistoryFile() {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  [[nodiscard]] std::string path() const { return dir_ / "history.db"; }
  [[nodiscard]] std::string folder() const { return dir_; }

  void add(std::string_view time, double tps = 20, std::string_view players = "",
           bool online = true) {
    EXPECT_TRUE(store::saveData(*db_, {std::string(time), online, tps, players.empty() ? 0 : 1,
                                         20, std::string(players)})
                    .ok());
  }

  // A sample whose TPS is +Inf, as an older version stored one (the store refuses it now), folded
  // into the rollups as the start folds rows stored without them.
  void addInfinity(std::string_view time) {
    {
      Result<store::Database::Lease> lease = db_->lend();
      const std::string sql =
          "INSERT INTO data VALUES ('" + std::string(time) + "', 1, 9e999, 0, 20, '')";
      EXPECT_EQ(sqlite3_exec(lease.value().get(), sql.c_str(), nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    EXPECT_TRUE(store::foldPendingRows(*db_, [](const std::string&) {}).ok());
  }

  // Samples every 10 seconds from 2024-05-01 00:00:00 on.
  void addSeries(int count) {
    for (int i = 0; i < count; ++i) add(storageText(i * 10));
  }
  static std::string storageText(int second) {
    char text[32];
    std::snprintf(text, sizeof text, "2024-05-01 %02d:%02d:%02d", second / 3600, second / 60 % 60,
                  second % 60);
    return text;
  }

 private:
  std::filesystem::path dir_;
  std::optional<store::Database> db_;
};

// How the handlers read a history file in the tests: a handle of its own, two worker threads and
// one for reads over a range, and the window of recent samples when given one.
class HistoryReading {
 public:
  explicit HistoryReading(const std::string& path, const store::RecentSamples* recent = nullptr)
      : db_(store::Database::open(path).value()),
        workers_(2),
        rangeWorkers_(1),
        reader_(db_, workers_, rangeWorkers_, recent) {}
  web::HistoryReader& reader() { return reader_; }
  store::Database& db() { return db_; }

 private:
  store::Database db_;
  WorkerPool workers_;
  WorkerPool rangeWorkers_;
  web::HistoryReader reader_;
};

// Collects the log lines, without their date prefix and final line feed.
class LogLines {
 public:
  LogLines() {
    log::setSink([this](std::string_view line) {
      line.remove_prefix(std::min<size_t>(line.size(), 20));
      if (line.ends_with('\n')) line.remove_suffix(1);
      std::lock_guard guard(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogLines() { log::setSink({}); }

  std::vector<std::string> take() {
    std::lock_guard guard(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace corvane::test
