/*
 * Checks how the default connection cap follows from the descriptor limit, the descriptors already
 * open and the thread count.
 */
#include "web/server_options.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace corvane::web {
namespace {

TEST(ServerOptionsTest, TheDefaultCapIsHalfOfWhatTheDescriptorsLeave) {
  struct Case {
    uint64_t limit, open;
    size_t threads, cap;
  };
  // The rows fit 128 held back and three descriptors a thread: 1,024 - 128 - 100 - 48 leaves 748,
  // half of which is 374.
  const Case cases[] = {
      {20'000, 0, 0, 9'936},  // the reserve alone
      {20'000, 60, 15, 9'883}, {1'024, 100, 16, 374},
      {300, 100, 16, 12},      {270, 100, 16, 1},  // nothing left: still one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connectionLimitFor(c.limit, c.open, c.threads), c.cap) << c.limit << " " << c.open;
  }
}

}  // namespace
}  // namespace corvane::web
