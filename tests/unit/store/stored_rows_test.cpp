#include "store/stored_rows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "store/history_store.h"
#include "store_fixture.h"

namespace corvane::store {
namespace {

namespace fs = std::filesystem;
using test::jsonOf;
using test::queryTime;
using test::storageText;

class StoredRowsTest : public test::HistoryStoreTest {};

TEST_F(StoredRowsTest, ConvertsForeignRowsByStorageClassOrFailsTheRead) {
  struct Case {
    const char* values;  // the six columns, as SQL
    const char* result;  // the detailed JSON, or the read's error
  };
  const Case cases[] = {
      {"'2024-05-01T20:00:10Z', 1, 19.5, 1, 20, 'a'",
       R"({"time":"2024-05-01T20:00:10Z","is_online":true,"tps":19.5,"online_player":1,)"
       R"("max_player":20,"player_list":"a"})"},
      {"'2024-05-01 20:00:10 +0800 CST', 0, 20, 0, 0, x'6263'",
       R"({"time":"2024-05-01T20:00:10+08:00","is_online":false,"tps":20,"online_player":0,)"
       R"("max_player":0,"player_list":"bc"})"},
      {"'2024-05-01 later', 1, 20, 1, 20, ''",
       R"(converting column "time_index": text "2024-05-01 later" is not a time)"},
      {"'2024-05-02', 2, 20, 1, 20, ''",
       R"(converting column "online": integer 2 is not a boolean (1 or 0))"},
      {"'2024-05-02', NULL, 20, 1, 20, ''",
       R"(converting column "online": NULL is not a boolean (1 or 0))"},
      {"'2024-05-02', 1, 'fast', 1, 20, ''",
       R"(converting column "tps": text "fast" is not a number or NULL)"},
      {"'2024-05-02', 1, NULL, 1, 20, ''",
       R"({"time":"2024-05-02T00:00:00Z","is_online":true,"tps":null,"online_player":1,)"
       R"("max_player":20})"},
      {"'2024-05-02', 1, 20, 2.5, 20, ''",
       R"(converting column "online_player": real 2.5 is not an integer)"},
      {"'2024-05-02', 1, 20, 1, 1e30, ''",
       R"(converting column "max_player": real 1000000000000000000000000000000 is not an )"
       R"(integer)"},
      {"'2024-05-02', 1, 20, 1, 20, NULL",
       R"(converting column "player_list": NULL is not a text)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    exec("DELETE FROM data");
    exec(std::string("INSERT INTO data VALUES (") + c.values + ")");
    const Result<std::optional<DetailedInfo>> read =
        getDetailedData(*db_, queryTime("2024/01/01 00:00:00"));
    EXPECT_EQ(read.ok() ? jsonOf(*read.value()) : read.error().text(), c.result);
  }
}

TEST(StoredServerData, IsWhatAReadOfTheStoredRowGives) {
  char pattern[] = "/tmp/corvane-stored-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  {
    Database db = Database::open(dir / "history.db").value();
    ASSERT_TRUE(createTable(db).ok());
    const double values[] = {20.0,
                             19.87,
                             -0.0,
                             0.0,
                             -3,
                             1e300,
                             std::ldexp(1.0, 63),
                             -std::ldexp(1.0, 63),
                             std::ldexp(1.0, 62),
                             std::numeric_limits<double>::denorm_min()};
    std::vector<Sample> samples;
    for (size_t i = 0; i < std::size(values); ++i) {
      samples.push_back({storageText(static_cast<int>(i)), i % 2 == 0, values[i],
                         static_cast<int64_t>(i), -7, "a,b"});
    }
    samples.push_back({storageText(99), false, std::nullopt, 0, 0, ""});
    ASSERT_TRUE(saveSamples(db, samples).refused.empty());
    std::vector<ServerData> read;
    ASSERT_TRUE(getLaterData(db, queryTime("2024/04/30 23:59:59"), [&](const ServerData& s) {
                  read.push_back(s);
                }).ok());
    ASSERT_EQ(read.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      SCOPED_TRACE(samples[i].time);
      const std::optional<ServerData> stored = storedServerData(samples[i]);
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(jsonOf(*stored), jsonOf(read[i]));
      EXPECT_EQ(stored->Time, read[i].Time);
      EXPECT_EQ(stored->Tps.has_value(), read[i].Tps.has_value());
      if (stored->Tps && read[i].Tps) {
        EXPECT_EQ(std::signbit(*stored->Tps), std::signbit(*read[i].Tps));
        EXPECT_EQ(*stored->Tps, *read[i].Tps);
      }
    }
  }
  EXPECT_EQ(storedServerData({"yesterday", true, 20, 1, 20, ""}), std::nullopt);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvane::store
