#include "store/store_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/log.h"
#include "store_fixture.h"

namespace corvane::store {
namespace {

// Rows more than a minute ahead of the clock are logged once by the start stage, by count and
// the newest; a row just ahead (the next sample's second) is none of them.
using StoreFileTest = test::StoreTest;

TEST_F(StoreFileTest, TheStartLogsRowsAheadOfTheClock) {
  std::vector<std::string> lines;
  log::setSink([&lines](std::string_view line) { lines.emplace_back(line.substr(20)); });
  const auto now = std::chrono::system_clock::now();
  const std::string soon = clock::storageTimeText(now + std::chrono::seconds(10));
  const std::string later = clock::storageTimeText(now + std::chrono::hours(2));
  exec("INSERT INTO data VALUES ('" + soon + "', 1, 20, 1, 20, 'a')");
  ASSERT_TRUE(prepareHistory(*db_).ok());
  for (const std::string& line : lines) EXPECT_EQ(line.find("ahead"), std::string::npos) << line;

  lines.clear();
  exec("INSERT INTO data VALUES ('" + later + "', 1, 20, 1, 20, 'a')");
  ASSERT_TRUE(prepareHistory(*db_).ok());
  log::setSink({});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[ERROR] The history holds 1 sample more than a minute ahead of the "
                          "clock, the newest at " +
                              later +
                              ": was the clock set back? The live view and the players' "
                              "sessions follow the clock\n");
}

}  // namespace
}  // namespace corvane::store
