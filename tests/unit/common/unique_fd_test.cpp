#include "common/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace corvane {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, TheOwnerClosesAndReleaseHandsOn) {
  int a = -1, b = -1;
  {
    UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd second(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    a = first.get();
    b = second.get();
    ASSERT_TRUE(first && second);
    second = std::move(first);  // closes what `second` held
    EXPECT_FALSE(isOpen(b));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the moved-from state is the test
    EXPECT_EQ(second.get(), a);
    UniqueFd moved(std::move(second));
    EXPECT_TRUE(isOpen(a));
  }
  EXPECT_FALSE(isOpen(a));

  UniqueFd owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int handedOn = owner.release();
  EXPECT_FALSE(owner);
  { const UniqueFd gone = std::move(owner); }
  EXPECT_TRUE(isOpen(handedOn));
  ::close(handedOn);
}

}  // namespace
}  // namespace corvane
