#include "web/failed_logins.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::web {
namespace {

using namespace std::chrono_literals;

TEST(FailedLoginsTest, ASourcePastItsFailuresWaitsForTheEndOfItsWindow) {
  const FailedLogins::Clock::time_point t0{};
  FailedLogins failures;
  for (size_t i = 0; i < kFailuresAllowed; ++i) {
    EXPECT_EQ(failures.waitFor("192.0.2.1", t0), 0s);
    failures.failed("192.0.2.1", t0);
  }
  EXPECT_EQ(failures.waitFor("192.0.2.1", t0 + 1500ms), 599s);
  // An attempt counted before its check and then found good is taken back.
  failures.forgive("192.0.2.1");
  EXPECT_EQ(failures.waitFor("192.0.2.1", t0 + 1500ms), 0s);
  failures.failed("192.0.2.1", t0);
  EXPECT_EQ(failures.waitFor("192.0.2.1", t0 + 1500ms), 599s);
  EXPECT_EQ(failures.waitFor("192.0.2.2", t0), 0s);
  EXPECT_EQ(failures.waitFor("192.0.2.1", t0 + kFailureWindow), 0s);
  // A failure after the window starts a new one.
  failures.failed("192.0.2.1", t0 + kFailureWindow);
  EXPECT_EQ(failures.waitFor("192.0.2.1", t0 + kFailureWindow), 0s);
}

TEST(FailedLoginsTest, TheOldestSourceIsGivenUpAtTheBound) {
  const FailedLogins::Clock::time_point t0{};
  FailedLogins failures;
  for (size_t i = 0; i < kFailuresAllowed; ++i) failures.failed("first", t0);
  for (size_t i = 0; i < kFailuresAllowed; ++i) failures.failed("second", t0 + 1s);
  for (size_t i = 2; i < kMostSources; ++i) failures.failed(std::to_string(i), t0 + 2s);
  failures.failed("one more", t0 + 3s);
  EXPECT_EQ(failures.waitFor("first", t0 + 3s), 0s);
  EXPECT_GT(failures.waitFor("second", t0 + 3s), 0s);
}

}  // namespace
}  // namespace corvane::web
