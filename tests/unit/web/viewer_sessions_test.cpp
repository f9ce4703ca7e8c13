/*
 * Checks when a viewer's session stops being valid: after idling, at the end of its lifetime, at
 * logout, or when the bound on sessions pushes it out. The time is passed into the calls, so hours
 * go by without waiting.
 */
#include "web/viewer_sessions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::web {
namespace {

using namespace std::chrono_literals;
using Clock = ViewerSessions::Clock;

TEST(ViewerSessionsTest, ASessionEndsIdleAtItsLifetimeOrAtLogout) {
  const Clock::time_point t0{};
  ViewerSessions sessions;
  const std::string id = sessions.open("ops", t0);
  EXPECT_THAT(id, testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_NE(sessions.open("ops", t0), id);
  // Used every 11 hours, it lasts until its lifetime runs out.
  Clock::time_point t = t0;
  // Each find counts as a use and restarts the idle time, so only the lifetime can end this
  // session.
  for (; t + 11h < t0 + kSessionLifetime; t += 11h) EXPECT_EQ(sessions.find(id, t + 11h), "ops");
  EXPECT_EQ(sessions.find(id, t0 + kSessionLifetime), std::nullopt);

  const std::string idle = sessions.open("ops", t0);
  // The limit itself is already too late.
  EXPECT_EQ(sessions.find(idle, t0 + kSessionIdle), std::nullopt);
  const std::string closed = sessions.open("ops", t0);
  sessions.close(closed);
  EXPECT_EQ(sessions.find(closed, t0), std::nullopt);
  // A forged id, even one of the right form, names nothing.
  EXPECT_EQ(sessions.find(std::string(64, 'a'), t0), std::nullopt);
}

TEST(ViewerSessionsTest, TheLeastRecentlyUsedGoesFirstAtTheBound) {
  const Clock::time_point t0{};
  ViewerSessions sessions;
  std::vector<std::string> ids;
  for (size_t i = 0; i < kMostSessions; ++i) {
    // Opening them a second apart gives a clear order of use, with v0 the oldest.
    ids.push_back(sessions.open("v" + std::to_string(i), t0 + std::chrono::seconds(i)));
  }
  EXPECT_EQ(sessions.find(ids[0], t0 + 1h), "v0");  // now the most recently used
  // The find above moved v0 on, so v1 is the one to go.
  sessions.open("new", t0 + 1h);
  EXPECT_EQ(sessions.size(), kMostSessions);
  EXPECT_EQ(sessions.find(ids[1], t0 + 1h), std::nullopt);
  EXPECT_EQ(sessions.find(ids[0], t0 + 1h), "v0");
  EXPECT_EQ(sessions.find(ids[2], t0 + 1h), "v2");
}

}  // namespace
}  // namespace corvane::web
