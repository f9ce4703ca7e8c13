#pragma once
// A test with a temporary folder of its own, removed afterwards, and the log lines it writes
// captured without their timestamps.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log.h"

namespace corvane::test {

class ScratchTest : public ::testing::Test {
 protected:
  // The folder is made under /tmp with a name that begins with `prefix`.
  explicit ScratchTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    std::string pattern = "/tmp/" + prefix_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    log::setSink([this](std::string_view line) {
      std::lock_guard guard(mutex_);
      lines_.emplace_back(line.substr(20));
    });
  }
  void TearDown() override {
    log::setSink({});
    std::filesystem::remove_all(dir_);
  }

  std::vector<std::string> lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }

  std::string dir_;
  std::mutex mutex_;
  std::vector<std::string> lines_;

 private:
  std::string prefix_;
};

}  // namespace corvane::test
