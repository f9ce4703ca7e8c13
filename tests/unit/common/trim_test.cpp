#include "common/trim.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(TrimTest, DropsTheGivenBlanksAtBothEndsOnly) {
  EXPECT_EQ(trimmed(" \t a b \t "), "a b");
  EXPECT_EQ(trimmed(" \t "), "");
  EXPECT_EQ(trimmed(""), "");
  EXPECT_EQ(trimmed("\na\n"), "\na\n");  // HTTP's blanks are blanks and tabs only
  EXPECT_EQ(trimmed("\r\n a\v\f", kWhiteSpace), "a");
}

}  // namespace
}  // namespace corvane
