#include "store/recent_samples.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"

namespace corvane::store {
namespace {

namespace fs = std::filesystem;

constexpr size_t kAll = std::numeric_limits<size_t>::max();

std::string timeText(int second) {
  char text[32];
  std::snprintf(text, sizeof text, "2024-05-01 %02d:%02d:%02d", second / 3600, second / 60 % 60,
                second % 60);
  return text;
}

// The JSON list of a later read, as the feed writes its samples: each object in read order.
template <class Read>
std::string laterJson(Read read) {
  json::Writer out;
  out.beginArray();
  const bool answered = read([&out](const ServerData& s) { writeJson(out, s); });
  out.endArray();
  if (!answered) return "not covered";
  Result<std::string> text = out.finish();
  return text.ok() ? text.value() : "error: " + text.error().text();
}

std::string fileJson(Database& db, const clock::ZonedTime& t) {
  Status failed;
  std::string text = laterJson([&](const RowSink& onRow) {
    failed = getLaterData(db, t, onRow);
    return true;
  });
  return !failed.ok() ? "error: " + failed.error().text() : text;
}

std::string windowJson(const RecentSamples& recent, const clock::ZonedTime& t) {
  return laterJson([&](const RowSink& onRow) { return recent.getLaterData(t, onRow); });
}

// A history file and a window that is given each row stored in it, as the sampler gives it.
class RecentSamplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-recent-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    readers_ = std::make_unique<Database>(openReadPool(path(), 4).value());
    ASSERT_TRUE(createTable(*readers_).ok());
    ASSERT_TRUE(useWriteAheadLog(*readers_).ok());
  }
  void TearDown() override {
    readers_.reset();
    fs::remove_all(dir_);
  }

  [[nodiscard]] std::string path() const { return dir_ / "history.db"; }

  // A window of `capacity` loaded from the file.
  void startWindow(size_t capacity = RecentSamples::kDefaultCapacity) {
    recent_ = std::make_unique<RecentSamples>(capacity);
    ASSERT_TRUE(recent_->load(*readers_).ok());
  }

  void exec(const std::string& sql) {
    Result<Database::Lease> lease = readers_->lend();
    ASSERT_EQ(sqlite3_exec(lease.value().get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sql;
  }

  // Stores a sample and, once it is stored, gives it to the window.
  Status store(const Sample& sample) {
    Status saved = saveData(*readers_, sample);
    if (saved.ok()) recent_->add(sample);
    return saved;
  }
  Status store(int second, std::optional<double> tps = 20, bool online = true) {
    return store({timeText(second), online, tps, online ? 2 : 0, 20, "a,b"});
  }

  std::vector<std::string> windowKeys(const RecentSamples& recent, std::string_view after) {
    std::vector<std::string> keys;
    if (!recent.getLaterPage(after, kAll, [&](std::string_view key, const ServerData&) {
          keys.emplace_back(key);
        })) {
      return {"not covered"};
    }
    return keys;
  }

  fs::path dir_;
  std::unique_ptr<Database> readers_;
  std::unique_ptr<RecentSamples> recent_;
};

TEST_F(RecentSamplesTest, GivesWhatTheFileGivesByteForByte) {
  // Stored before the start (an infinity among them, as an older version stored one), then while
  // it runs: whole and fractional TPS, none, -0, the extremes of a double near the integer range,
  // offline rows; the clock set back by a minute (an already stored time is refused and never
  // reaches the window).
  exec("INSERT INTO data VALUES ('" + timeText(5) + "', 1, 19.5, 3, 20, 'a'), ('" + timeText(15) +
       "', 1, NULL, 3, 20, 'a'), ('" + timeText(17) + "', 1, 9e999, 3, 20, 'a')");
  startWindow();
  const double values[] = {20,
                           19.87,
                           -0.0,
                           0,
                           1e300,
                           std::ldexp(1.0, 63),
                           -std::ldexp(1.0, 63),
                           1e-7,
                           17.25};
  int second = 20;
  for (const double tps : values) {
    ASSERT_TRUE(store(second, tps, second % 40 != 0).ok());
    second += 10;
  }
  ASSERT_TRUE(store(200, std::nullopt).ok());
  for (int back : {45, 55, 65}) ASSERT_TRUE(store(back, 18.5).ok());
  EXPECT_FALSE(store(60, 1).ok());

  RecentSamples loaded;
  ASSERT_TRUE(loaded.load(*readers_).ok());
  const char* const times[] = {"2000/01/01 00:00:00", "2024/05/01 00:00:05", "2024/05/01 00:00:06",
                               "2024/05/01 00:00:44", "2024/05/01 00:01:00", "2024/05/01 00:03:20",
                               "2024/05/02 00:00:00"};
  for (const char* text : times) {
    SCOPED_TRACE(text);
    const clock::ZonedTime t = clock::parseQueryTimeText(text).value();
    const std::string file = fileJson(*readers_, t);
    EXPECT_EQ(windowJson(*recent_, t), file);
    EXPECT_EQ(windowJson(loaded, t), file);
    std::vector<std::string> fileKeys;
    ASSERT_TRUE(
        getLaterPage(*readers_, clock::storageTimeText(t), kAll,
                     [&](std::string_view key, const ServerData&) { fileKeys.emplace_back(key); })
            .ok());
    EXPECT_EQ(windowKeys(*recent_, clock::storageTimeText(t)), fileKeys);
    EXPECT_EQ(windowKeys(loaded, clock::storageTimeText(t)), fileKeys);
  }
  EXPECT_EQ(windowKeys(*recent_, "").size(), 16u);
}

TEST_F(RecentSamplesTest, CoversOnlyWhereItHoldsEveryLaterRow) {
  startWindow(4);
  for (int second = 1; second <= 6; ++second) ASSERT_TRUE(store(second).ok());
  RecentSamples loaded(4);
  ASSERT_TRUE(loaded.load(*readers_).ok());

  // Rows 3 to 6 are held: every later row is held from row 2's text on.
  struct Case {
    std::string after;
    bool covered;
  };
  const Case cases[] = {
      {"", false},          {timeText(1), false},      {timeText(2).substr(0, 18), false},
      {timeText(2), true},  {timeText(2) + " ", true}, {timeText(6), true},
      {"2099-01-01", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    for (const RecentSamples* window : {recent_.get(), &loaded}) {
      EXPECT_EQ(window->covers(c.after), c.covered);
      size_t handed = 0;
      EXPECT_EQ(window->getLaterPage(c.after, kAll,
                                     [&](std::string_view, const ServerData&) { ++handed; }),
                c.covered);
      if (!c.covered) {
        EXPECT_EQ(handed, 0u);
      }
    }
  }

  // A row at or before the floor is never asked for; one above it goes into its place, and the
  // oldest makes room.
  recent_->add({timeText(2), true, 20, 1, 20, ""});
  EXPECT_EQ(windowKeys(*recent_, timeText(2)),
            (std::vector<std::string>{timeText(3), timeText(4), timeText(5), timeText(6)}));
  recent_->add({timeText(4) + "x", true, 20, 1, 20, ""});  // not a time: fails every read
  EXPECT_FALSE(recent_->covers(timeText(4)));
  EXPECT_EQ(windowKeys(*recent_, timeText(4) + "x"),
            (std::vector<std::string>{timeText(5), timeText(6)}));

  // Limits cut the walk; a small file is held whole.
  std::vector<std::string> keys;
  EXPECT_TRUE(loaded.getLaterPage(
      timeText(3), 2, [&](std::string_view key, const ServerData&) { keys.emplace_back(key); }));
  EXPECT_EQ(keys, (std::vector<std::string>{timeText(4), timeText(5)}));
  RecentSamples whole(100);
  ASSERT_TRUE(whole.load(*readers_).ok());
  EXPECT_TRUE(whole.covers(""));
  EXPECT_EQ(windowKeys(whole, "").size(), 6u);
}

TEST_F(RecentSamplesTest, RowsOfOtherToolsEndTheWindowOrItsLoad) {
  for (int second = 1; second <= 3; ++second)
    exec("INSERT INTO data VALUES ('" + timeText(second) + "', 1, 20, 1, 20, '')");
  // Longer than any storage time text, so the window does not keep it and covers only after it.
  const std::string foreign = timeText(2) + " +0800 CST";
  exec("INSERT INTO data VALUES ('" + foreign + "', 0, 0, 0, 0, '')");
  RecentSamples recent;
  ASSERT_TRUE(recent.load(*readers_).ok());
  EXPECT_FALSE(recent.covers(timeText(2)));
  EXPECT_TRUE(recent.covers(foreign));
  const clock::ZonedTime t = clock::parseQueryTimeText("2024/05/01 00:00:02").value();
  EXPECT_EQ(windowJson(recent, t), "not covered");
  EXPECT_EQ(windowKeys(recent, foreign), std::vector<std::string>{timeText(3)});

  // A row that fails to convert fails the load: the window then covers nothing, for good.
  exec("INSERT INTO data VALUES ('" + timeText(4) + "', 7, 20, 1, 20, '')");
  const Status failed = recent.load(*readers_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(),
            "converting column \"online\": integer 7 is not a boolean (1 or 0)");
  recent.add({timeText(5), true, 20, 1, 20, ""});
  EXPECT_FALSE(recent.covers("2099-01-01"));
}

TEST_F(RecentSamplesTest, ReadersAndTheWriterRunAtOnce) {
  startWindow(300);
  std::atomic<bool> done = false;
  std::atomic<int> failures = 0;
  std::vector<std::thread> readers;
  readers.reserve(4);
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        std::string last;
        const bool covered = recent_->getLaterPage(
            "2024-05-01", kAll, [&](std::string_view key, const ServerData& data) {
              if (key <= last || clock::storageTimeText(data.Time) != key) ++failures;
              last = key;
            });
        if (!covered) ++failures;  // all rows are later than the date alone, and none fell out
      }
    });
  }
  // The window only reaches the floor that makes room once more than 300 are stored; until then
  // every read above covers. After that, reads after the date are not covered.
  for (int second = 0; second < 300; ++second) ASSERT_TRUE(store(second).ok());
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(failures, 0);
  for (int second = 300; second < 1000; ++second) ASSERT_TRUE(store(second).ok());
  EXPECT_FALSE(recent_->covers("2024-05-01"));
  const std::vector<std::string> keys = windowKeys(*recent_, timeText(700));
  ASSERT_EQ(keys.size(), 299u);
  EXPECT_EQ(keys.back(), timeText(999));
}

}  // namespace
}  // namespace corvane::store
