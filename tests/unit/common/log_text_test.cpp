#include "common/log_text.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(LogTextTest, EscapesWhatCouldEndOrForgeALine) {
  struct Case {
    std::string_view text;
    LogEscapes escapes;
    std::string_view written;
  };
  const Case cases[] = {
      {"plain text", {}, "plain text"},
      {"a\nb\r\tc\\d", {}, "a\\nb\\r\\tc\\\\d"},
      {std::string_view("\x00\x1f\x7f", 3), {}, "\\x00\\x1f\\x7f"},
      {"say \"hi\"", {}, "say \"hi\""},
      {"say \"hi\"", {.quoted = true}, "\"say \\\"hi\\\"\""},
      {"", {.quoted = true}, "\"\""},
      {"a\rb", {.quoted = true, .namedReturn = false}, "\"a\\x0db\""},
      {"\xc2\xa7"
       "6 \x80",
       {},
       "\xc2\xa7"
       "6 \x80"},  // bytes from 0x80 up stand as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapedForLog(c.text, c.escapes), c.written) << c.written;
  }
}

TEST(LogTextTest, DurationsInWholeSecondsOrMilliseconds) {
  EXPECT_EQ(durationText(5s), "5s");
  EXPECT_EQ(durationText(0ms), "0s");
  EXPECT_EQ(durationText(640ms), "640ms");
  EXPECT_EQ(durationText(1500ms), "1500ms");
  EXPECT_EQ(durationText(5s, " "), "5 s");
  EXPECT_EQ(durationText(640ms, " "), "640 ms");
}

}  // namespace
}  // namespace corvane
