#include "config/maintenance.h"

#include <array>
#include <cctype>
#include <optional>

#include "common/log_text.h"
#include "common/scanner.h"
#include "common/trim.h"

namespace corvane::config {
namespace {

// Only blanks separate the parts: any other character is reported, escaped, and never logged raw.
constexpr std::string_view kBlank = " ";

// A piece of the window as an error text shows it.
std::string quoted(std::string_view text) { return escapedForLog(text, {.quoted = true}); }

constexpr std::array<std::string_view, 7> kDayNames = {"mon", "tue", "wed", "thu",
                                                       "fri", "sat", "sun"};

std::optional<int> dayNumber(std::string_view name) {
  std::string lower;
  for (const char c : name)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (size_t i = 0; i < kDayNames.size(); ++i) {
    if (lower == kDayNames[i]) return static_cast<int>(i);
  }
  return std::nullopt;
}

// "Mon,Thu", "Mon-Fri", "Sat-Mon,Wed": the days as bits.
Result<uint8_t> readDays(std::string_view text) {
  uint8_t days = 0;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view item = trimmed(text.substr(0, comma), kBlank);
    const size_t dash = item.find('-');
    const std::string_view firstName = trimmed(item.substr(0, dash), kBlank);
    const std::optional<int> first = dayNumber(firstName);
    if (!first) return Error(quoted(firstName) + " is no day");
    int last = *first;
    if (dash != std::string_view::npos) {
      const std::string_view lastName = trimmed(item.substr(dash + 1), kBlank);
      const std::optional<int> to = dayNumber(lastName);
      if (!to) return Error(quoted(lastName) + " is no day");
      last = *to;
    }
    for (int day = *first;; day = (day + 1) % 7) {
      days |= static_cast<uint8_t>(1U << day);
      if (day == last) break;
    }
    if (comma == std::string_view::npos) return days;
    text.remove_prefix(comma + 1);
  }
}

// "H:MM" or "HH:MM" as minutes after midnight; 24:00 only where `midnightEnds`.
Result<int> readTime(Scanner& scan, bool midnightEnds) {
  const std::string_view at = scan.rest();
  const std::optional<int> hour = scan.number(1, 2);
  if (!hour || !scan.literal(':')) return Error("no time of day at " + quoted(at));
  const std::optional<int> minute = scan.number(2, 2);
  if (!minute) return Error("no minutes at " + quoted(scan.rest()));
  const int minutes = *hour * 60 + *minute;
  if (*minute > 59 || minutes > kMinutesPerDay || (minutes == kMinutesPerDay && !midnightEnds)) {
    return Error(std::string(at.substr(0, at.size() - scan.rest().size())) + " is no time of day");
  }
  return minutes;
}

}  // namespace

bool MaintenanceWindow::contains(int weekday, int minute) const {
  return (days >> weekday & 1U) != 0 && minute >= start && minute < end;
}

Result<MaintenanceWindow> parseMaintenanceWindow(std::string_view text) {
  MaintenanceWindow window;
  window.text = std::string(text);
  const std::string_view whole = trimmed(text, kBlank);
  const size_t firstDigit = whole.find_first_of("0123456789");
  if (firstDigit == std::string_view::npos) return Error("no times, as in 03:00-03:15");
  if (const std::string_view days = trimmed(whole.substr(0, firstDigit), kBlank);
      !days.empty()) {
    Result<uint8_t> read = readDays(days);
    if (!read) return read.error();
    window.days = read.value();
  }
  Scanner scan(whole.substr(firstDigit));
  Result<int> start = readTime(scan, false);
  if (!start) return start.error();
  while (scan.literal(' ')) {
  }
  if (!scan.literal('-')) return Error("no \"-\" between the start and the end");
  while (scan.literal(' ')) {
  }
  Result<int> end = readTime(scan, true);
  if (!end) return end.error();
  if (!scan.done()) return Error(quoted(scan.rest()) + " after the end");
  window.start = start.value();
  window.end = end.value();
  if (window.end == window.start) return Error("ends where it starts");
  if (window.end < window.start) {
    return Error(
        "ends before it starts (a window over midnight is two windows, the first one "
        "up to 24:00)");
  }
  return window;
}

}  // namespace corvane::config
