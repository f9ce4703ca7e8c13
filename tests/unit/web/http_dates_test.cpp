#include "web/http_dates.h"

#include <gtest/gtest.h>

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
