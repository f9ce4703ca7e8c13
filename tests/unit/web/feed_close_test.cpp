#include "web/feed_close.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::web {
namespace {

TEST(FeedCloseTest, EachEndingHasItsLineAndItsCloseFrame) {
  using namespace std::string_literals;
  struct Case {
    FeedEnding ending;
    std::string line;
    std::string frame;
  };
  const std::vector<Case> cases = {
      {endingOf(ws::Fault{ws::kMessageTooBig, "the message is too big"}),
       "Error reading message: the message is too big", "\x88\x18\x03\xf1the message is too big"s},
      {endingOf(ws::Close{1000}),
       "Error reading message: the client closed the connection with close code 1000",
       "\x88\x02\x03\xe8"s},
      {endingOf(ws::Close{std::nullopt}),
       "Error reading message: the client closed the connection without a close code", "\x88\x00"s},
      {unreadableHistory(Error("disk I/O error")),
       "Error getting data from database: disk I/O error",
       "\x88\x1f\x03\xf3the history could not be read"s},
      {unwritableReply(Error("cannot write the number NaN as JSON")),
       "Error marshaling response: cannot write the number NaN as JSON",
       "\x88\x20\x03\xf3the reply could not be written"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ending.line, c.line);
    EXPECT_EQ(c.ending.closeFrame, c.frame) << c.line;
  }
}

}  // namespace
}  // namespace corvane::web
