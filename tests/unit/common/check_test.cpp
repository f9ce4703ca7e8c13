#include "common/check.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvane {
namespace {

TEST(ThreadChecker, KeepsTheFirstThreadThatAsks) {
  ThreadChecker checker;
  bool firstOnThread = false;
  std::thread([&] { firstOnThread = checker.onThread(); }).join();
  EXPECT_TRUE(firstOnThread);
  EXPECT_FALSE(checker.onThread());
  EXPECT_FALSE(checker.onThread());  // asking again binds nothing
}

TEST(DebugCheck, AbortsNamingTheConditionUnlessARelease) {
  int evaluated = 0;
  const auto holds = [&](bool value) {
    ++evaluated;
    return value;
  };
  CORVANE_DCHECK(holds(true));
#ifdef NDEBUG
  CORVANE_DCHECK(holds(false));
  EXPECT_EQ(evaluated, 0);
#else
  EXPECT_EQ(evaluated, 1);
  EXPECT_DEATH(CORVANE_DCHECK(holds(1 + 1 == 3)), "check failed: holds\\(1 \\+ 1 == 3\\)");
#endif
}

}  // namespace
}  // namespace corvane
