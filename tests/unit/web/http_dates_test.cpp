#include "web/http_dates.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace corvane::web {
namespace {

using std::chrono::sys_days;
using namespace std::chrono;

const sys_seconds kNov6 = sys_days{1994y / November / 6} + 8h + 49min + 37s;

TEST(HttpDatesTest, WritesImfFixdate) {
  EXPECT_EQ(formatHttpDate(kNov6), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(formatHttpDate(sys_days{2024y / January / 2} + 3h + 4min + 5s),
            "Tue, 02 Jan 2024 03:04:05 GMT");
}

TEST(HttpDatesTest, YearsBeyondFourDigitsKeepTheirDigits) {
  EXPECT_EQ(formatHttpDate(sys_days{0y / January / 1}), "Sat, 01 Jan 0000 00:00:00 GMT");
  EXPECT_EQ(formatHttpDate(sys_days{10000y / January / 1}), "Sat, 01 Jan 10000 00:00:00 GMT");
  EXPECT_EQ(formatHttpDate(sys_days{year{-1} / January / 1}), "Fri, 01 Jan -001 00:00:00 GMT");
}

TEST(HttpDatesTest, NowFollowsTheClock) {
  const auto second = [] { return formatHttpDate(floor<seconds>(system_clock::now())); };
  HttpDateClock clock;
  const std::string first(clock.now());
  // Into the next second, where a text kept from the first call would be stale.
  const auto deadline = steady_clock::now() + 3s;
  while (second() == first && steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  const std::string before = second();
  const std::string now(clock.now());
  const std::string after = second();
  EXPECT_NE(now, first);
  EXPECT_TRUE(now == before || now == after) << now;
}

TEST(HttpDatesTest, ReadsTheThreeForms) {
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    SCOPED_TRACE(text);
    const auto parsed = parseHttpDate(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, kNov6);
  }
  EXPECT_EQ(parseHttpDate("Thursday, 01-Jan-15 00:00:00 GMT"),
            sys_seconds{sys_days{2015y / 1 / 1}});
}

TEST(HttpDatesTest, RefusesWhatIsNoDate) {
  for (const char* text : {
           "",
           "Sun, 06 Nov 1994 08:49:37 UTC",   // only GMT
           "Sun, 06 Nov 1994 08:49:37 GMT ",  // trailing text
           "Sun, 6 Nov 1994 08:49:37 GMT",    // one-digit day
           "Sun, 31 Feb 1994 08:49:37 GMT",   // no such day
           "Sun, 06 Nov 1994 24:00:00 GMT",
           "Sun, 06 Xyz 1994 08:49:37 GMT",
           "Sun Nov 6 08:49:37 1994",  // asctime pads the day with a blank
           "1994-11-06T08:49:37Z",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseHttpDate(text).has_value());
  }
}

}  // namespace
}  // namespace corvane::web
