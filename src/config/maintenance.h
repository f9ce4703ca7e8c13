#pragma once
// Maintenance windows: times of the week, in the host's local time, that come back every week and
// during which the offline and low-TPS alerts are held back. One window is written
// "[days ]HH:MM-HH:MM":
//   "03:00-03:15"           every day
//   "Mon,Thu 03:00-03:15"   on Mondays and Thursdays
//   "Mon-Fri 23:30-24:00"   on weekdays, up to midnight
// Days are Mon Tue Wed Thu Fri Sat Sun, in any case, one by one or as ranges ("Sat-Mon" wraps over
// the week's end), separated by commas. The end lies after the start on the same day, 24:00 being
// midnight; a window over midnight is written as two ("Sun 23:30-24:00", "Mon 00:00-00:30").

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::config {

inline constexpr int kMinutesPerDay = 24 * 60;

struct MaintenanceWindow {
  std::string text;          // as written in config.yml
  uint8_t days = 0x7f;       // bit 0 Monday ... bit 6 Sunday
  int start = 0;             // minutes after midnight
  int end = kMinutesPerDay;  // minutes after midnight, after start

  // Whether the window holds minute `minute` (0 to 1439) of `weekday` (0 Monday to 6 Sunday).
  [[nodiscard]] bool contains(int weekday, int minute) const;
  bool operator==(const MaintenanceWindow&) const = default;
};

// Reads one window; the error says what is wrong with it ("ends before it starts", "\"Mo\" is no
// day", ...).
Result<MaintenanceWindow> parseMaintenanceWindow(std::string_view text);

}  // namespace corvane::config
