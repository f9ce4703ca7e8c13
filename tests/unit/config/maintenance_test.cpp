#include "config/maintenance.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::config {
namespace {

constexpr uint8_t kEveryDay = 0x7f;
constexpr uint8_t kMon = 1, kTue = 2, kWed = 4, kThu = 8, kFri = 16, kSat = 32, kSun = 64;

TEST(MaintenanceWindow, ReadsDaysAndTimes) {
  const struct {
    const char* text;
    uint8_t days;
    int start, end;
  } cases[] = {
      {"03:00-03:15", kEveryDay, 180, 195},
      {"3:00-3:15", kEveryDay, 180, 195},
      {" 03:00 - 03:15 ", kEveryDay, 180, 195},
      {"Mon,Thu 03:00-03:15", kMon | kThu, 180, 195},
      {"mon, THU 03:00-03:15", kMon | kThu, 180, 195},
      {"Mon-Fri 23:30-24:00", kMon | kTue | kWed | kThu | kFri, 1410, 1440},
      {"Sat-Mon 00:00-00:30", kSat | kSun | kMon, 0, 30},  // wraps over the week's end
      {"Sun,Wed-Thu 12:00-12:01", kSun | kWed | kThu, 720, 721},
      {"00:00-24:00", kEveryDay, 0, 1440},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<MaintenanceWindow> w = parseMaintenanceWindow(c.text);
    ASSERT_TRUE(w.ok()) << w.error().text();
    EXPECT_EQ(w.value().text, c.text);
    EXPECT_EQ(w.value().days, c.days);
    EXPECT_EQ(w.value().start, c.start);
    EXPECT_EQ(w.value().end, c.end);
  }
}

TEST(MaintenanceWindow, SaysWhatIsWrong) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "no times, as in 03:00-03:15"},
      {"Mon", "no times, as in 03:00-03:15"},
      {"03:15-03:00",
       "ends before it starts (a window over midnight is two windows, the first one "
       "up to 24:00)"},
      {"23:00-01:00",
       "ends before it starts (a window over midnight is two windows, the first one "
       "up to 24:00)"},
      {"03:00-03:00", "ends where it starts"},
      {"03:60-04:00", "03:60 is no time of day"},
      {"24:00-24:00", "24:00 is no time of day"},
      {"03:00-24:01", "24:01 is no time of day"},
      {"25:00-26:00", "25:00 is no time of day"},
      {"03:0-03:15", "no minutes at \"0-03:15\""},
      {"03:00", "no \"-\" between the start and the end"},
      {"03:00-", "no time of day at \"\""},
      {"03:00-03:15 daily", "\" daily\" after the end"},
      {"Mo 03:00-03:15", "\"Mo\" is no day"},
      {"Mon,,Tue 03:00-03:15", "\"\" is no day"},
      {"Mon-Funday 03:00-03:15", "\"Funday\" is no day"},
      {"Mon\n03:00-03:15", "\"Mon\\n\" is no day"},  // shown escaped, never raw
      {"03:00-03:15\t", "\"\\t\" after the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<MaintenanceWindow> w = parseMaintenanceWindow(c.text);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().text(), c.error);
  }
}

TEST(MaintenanceWindow, HoldsItsMinutesOfItsDays) {
  const MaintenanceWindow w = parseMaintenanceWindow("Mon,Sun 03:00-03:15").value();
  const struct {
    int weekday, minute;
    bool inside;
  } cases[] = {
      {0, 179, false}, {0, 180, true},  {0, 194, true},  {0, 195, false},
      {6, 180, true},  {1, 180, false}, {5, 190, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(w.contains(c.weekday, c.minute), c.inside) << c.weekday << " " << c.minute;
  }
  EXPECT_TRUE(parseMaintenanceWindow("23:00-24:00").value().contains(3, 1439));
}

}  // namespace
}  // namespace corvane::config
