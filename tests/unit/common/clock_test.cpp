#include "common/clock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/fixed_zone.h"

namespace corvane::clock {
namespace {

using namespace std::chrono;

using test::FixedZone;

TEST(StorageTimeText, IsTheLocalWallClockWithTheFractionCutOff) {
  FixedZone zone("CST-8");
  const TimePoint t = sys_days(2024y / May / 1) + 12h + 10s + 999ms;
  EXPECT_EQ(storageTimeText(t), "2024-05-01 20:00:10");
  const TimePoint beforeMidnight = sys_days(2023y / December / 31) + 15h + 59min + 59s;
  EXPECT_EQ(storageTimeText(beforeMidnight), "2023-12-31 23:59:59");
}

TEST(HostZone, NamesTheZoneAndItsOffsetAtTheTime) {
  struct Case {
    const char* tz;
    TimePoint at;
    int offset;
    const char* name;
  };
  const TimePoint winter = sys_days(2027y / January / 4), summer = sys_days(2027y / July / 4);
  const Case cases[] = {
      {"Asia/Shanghai", winter, 8 * 3600, "Asia/Shanghai"},
      {"Pacific/Kiritimati", winter, 14 * 3600, "Pacific/Kiritimati"},
      {"Pacific/Honolulu", winter, -10 * 3600, "Pacific/Honolulu"},
      {"Asia/Kathmandu", summer, 5 * 3600 + 45 * 60, "Asia/Kathmandu"},
      {"America/New_York", winter, -5 * 3600, "America/New_York"},
      {"America/New_York", summer, -4 * 3600, "America/New_York"},
      {":Europe/Berlin", summer, 2 * 3600, "Europe/Berlin"},
      {"/usr/share/zoneinfo/Asia/Tokyo", winter, 9 * 3600, "Asia/Tokyo"},
      {"CST-8", winter, 8 * 3600, "CST-8"},
      {"", winter, 0, "UTC"},
  };
  for (const Case& c : cases) {
    FixedZone zone(c.tz);
    const HostZone host = hostZone(c.at);
    EXPECT_EQ(host.utcOffset.count(), c.offset) << c.tz;
    EXPECT_EQ(host.name, c.name) << c.tz;
  }
}

TEST(StorageTimeText, OfAZonedTimeKeepsItsOwnWallClock) {
  const ZonedTime t{sys_days(2024y / May / 1) + 8h, 750ms, -5h};
  EXPECT_EQ(storageTimeText(t), "2024-05-01 08:00:00");
}

TEST(QueryTimeText, AcceptsAndRefuses) {
  struct Case {
    const char* text;
    const char* storage;  // nullptr: refused
  };
  const Case cases[] = {
      {"2024/05/01 08:00:00", "2024-05-01 08:00:00"},
      {"2024/05/01 8:00:00", "2024-05-01 08:00:00"},
      {"2024/05/01 08:00:00.75", "2024-05-01 08:00:00"},
      {"2024/05/01 23:59:59,123456789123", "2024-05-01 23:59:59"},
      {"2024/02/29 00:00:00", "2024-02-29 00:00:00"},
      {"2000/02/29 00:00:00", "2000-02-29 00:00:00"},
      {"2024-05-01 08:00:00", nullptr},
      {"2024/02/30 00:00:00", nullptr},
      {"1900/02/29 00:00:00", nullptr},
      {"2024/13/01 00:00:00", nullptr},
      {"2024/00/01 00:00:00", nullptr},
      {"2024/05/00 00:00:00", nullptr},
      {"2024/05/01 24:00:00", nullptr},
      {"2024/05/01 08:60:00", nullptr},
      {"2024/05/01 08:00:60", nullptr},
      {"2024/05/01 08:00:00 ", nullptr},
      {"2024/05/01 08:00:00\n", nullptr},
      {"2024/05/01 08:00:00.", nullptr},
      {"2024/05/01 08:00:00Z", nullptr},
      {"2024/05/01 008:00:00", nullptr},
      {"2024/5/01 08:00:00", nullptr},
      {"24/05/01 08:00:00", nullptr},
      {"2024/05/01 08:00", nullptr},
      {"2024/05/01T08:00:00", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<ZonedTime> t = parseQueryTimeText(c.text);
    if (c.storage != nullptr) {
      ASSERT_TRUE(t.ok()) << t.error().text();
      EXPECT_EQ(storageTimeText(t.value()), c.storage);
      EXPECT_EQ(t.value().offset, 0s);
      EXPECT_EQ(t.value().fraction, 0ns);
    } else {
      EXPECT_FALSE(t.ok());
    }
  }
}

TEST(QueryTimeText, RefusalNamesTheTextWithItsControlCharactersEscaped) {
  EXPECT_EQ(parseQueryTimeText("2024/02/30 00:00:00").error().text(),
            "invalid time \"2024/02/30 00:00:00\": day out of range");
  EXPECT_EQ(parseQueryTimeText("2024/05/01 08:00:00\n[INFO] x").error().text(),
            "invalid time \"2024/05/01 08:00:00\\n[INFO] x\": not in the form YYYY/MM/DD "
            "HH:MM:SS");
  // A field out of range is named even when more text follows.
  EXPECT_EQ(parseQueryTimeText("2024/13/01 00:00:00 x").error().text(),
            "invalid time \"2024/13/01 00:00:00 x\": month out of range");
}

TEST(StoredTimeText, ReadsEveryForm) {
  struct Case {
    const char* text;
    const char* rfc3339;  // nullptr: no form reads
  };
  const Case cases[] = {
      {"2024-05-01 20:00:10", "2024-05-01T20:00:10Z"},
      {"2024-05-01T20:00:10Z", "2024-05-01T20:00:10Z"},
      {"2024-05-01 20:00:10.5", "2024-05-01T20:00:10.5Z"},
      {"2024-05-01T20:00:10,123456789999", "2024-05-01T20:00:10.123456789Z"},
      {"2024-05-01 20:00:10+08:00", "2024-05-01T20:00:10+08:00"},
      {"2024-05-01T20:00:10.25-05:30", "2024-05-01T20:00:10.25-05:30"},
      {"2024-05-01T20:00:10+00:00", "2024-05-01T20:00:10Z"},
      {"2024-05-01 20:00", "2024-05-01T20:00:00Z"},
      {"2024-05-01T20:00", "2024-05-01T20:00:00Z"},
      {"2024-05-01", "2024-05-01T00:00:00Z"},
      {"2024-05-01 8:00:10", "2024-05-01T08:00:10Z"},
      {"2024-05-01 20:00:10 +0800 CST", "2024-05-01T20:00:10+08:00"},
      {"2024-05-01 20:00:10.5 -0700 MST m=+0.000123", "2024-05-01T20:00:10.5-07:00"},
      {"  2024-05-01 20:00:10 +0800 +08  ", "2024-05-01T20:00:10+08:00"},
      {"2024-05-01 20:00:10 +1000 AEST", "2024-05-01T20:00:10+10:00"},
      {"2024-05-01 20:00:10 +0800", nullptr},
      {"2024-05-01 20:00:10 +0800 Cst", nullptr},
      {"2024-05-01 20:00:10ZZ", nullptr},
      {" 2024-05-01 20:00:10", nullptr},
      {"2024-05-01 20:00:10 ", nullptr},
      {"2024-02-30", nullptr},
      {"2024/05/01 20:00:10", nullptr},
      {"yesterday", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<ZonedTime> t = parseStoredTimeText(c.text);
    if (c.rfc3339 != nullptr) {
      ASSERT_TRUE(t.has_value());
      EXPECT_EQ(rfc3339Text(*t).view(), c.rfc3339);
    } else {
      EXPECT_FALSE(t.has_value());
    }
  }
}

TEST(Rfc3339Text, WritesTheWholeYearRange) {
  EXPECT_EQ(rfc3339Text({sys_days(0y / January / 1), 0ns, 0s}).view(), "0000-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339Text({sys_days(9999y / December / 31) + 23h + 59min + 59s, 1ns, -90min}).view(),
            "9999-12-31T23:59:59.000000001-01:30");
}

}  // namespace
}  // namespace corvane::clock
