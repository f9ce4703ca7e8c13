#include "common/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

namespace corvane::log {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override { setSink({}); }
  std::vector<std::string> lines_;
};

const std::string kPrefix = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

TEST_F(LogTest, PrefixesOnceAndEndsWithOneLineFeed) {
  print("[INFO] hello");
  print("already ended\n");
  print("first\nsecond");
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines_[0], std::regex(kPrefix + R"(\[INFO\] hello\n)")));
  EXPECT_TRUE(std::regex_match(lines_[1], std::regex(kPrefix + "already ended\n")));
  EXPECT_TRUE(std::regex_match(lines_[2], std::regex(kPrefix + "first\nsecond\n")));
}

TEST_F(LogTest, OperandsJoinWithOneBlank) {
  println("[INFO] Starting", "server", 8080);
  println("Error executing command: ", Error("boom"));
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_THAT(lines_[0], ::testing::EndsWith(" [INFO] Starting server 8080\n"));
  EXPECT_THAT(lines_[1], ::testing::EndsWith(" Error executing command:  boom\n"));
}

TEST_F(LogTest, LinesOfThreadsStayWhole) {
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) println("thread", t, "line", i);
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(lines_.size(), 1600u);
  const std::regex whole(kPrefix + R"(thread \d line \d+\n)");
  for (const auto& line : lines_) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

TEST_F(LogTest, LevelsLeaveOutTheLowerTags) {
  const char* messages[] = {"[DEBUG] TPS: 20",          "[INFO] RCON connection success",
                            "[WARN] Unknown key",       "[ERROR] RCON connection error",
                            "Error reading message: x", "[DEBUGGING] no tag of ours"};
  struct Case {
    Level level;
    std::vector<bool> kept;  // of each message above
  };
  const Case cases[] = {
      {Level::Debug, {true, true, true, true, true, true}},
      {Level::Info, {false, true, true, true, true, true}},
      {Level::Error, {false, false, false, true, true, true}},
  };
  for (const Case& c : cases) {
    lines_.clear();
    setLevel(c.level);
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(messages); ++i) {
      print(messages[i]);
      if (c.kept[i]) expected.push_back(messages[i]);
    }
    ASSERT_EQ(lines_.size(), expected.size()) << static_cast<int>(c.level);
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_THAT(lines_[i], ::testing::EndsWith(" " + expected[i] + "\n"));
    }
  }
  setLevel(Level::Debug);
}

}  // namespace
}  // namespace corvane::log
