/*
 * Turns a point in time into the text of an HTTP date and back, in UTC and whole seconds. Writing
 * splits the time into calendar date and clock and fills a stack buffer left to right; a per-loop
 * clock keeps the last text and rewrites it when the second changes. Reading tries three layouts
 * in turn, each from the start of the text, and passes the numbers of the first that fits to one
 * shared range check.
 */
#include "web/http_dates.h"

#include <algorithm>
#include <array>

#include "common/decimal.h"
#include "common/scanner.h"

namespace corvane::web {

namespace chr = std::chrono;

namespace {

// Sunday comes first because formatHttpDate indexes this by weekday::c_encoding(), where Sunday is
// 0.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The time of day of every form: HH:MM:SS.
struct TimeOfDay {
  int hour, minute, second;
};

std::optional<TimeOfDay> timeOfDay(Scanner& in) {
  std::optional<int> hour, minute, second;
  if ((hour = in.number(2, 2)) && in.literal(':') && (minute = in.number(2, 2)) &&
      in.literal(':') && (second = in.number(2, 2))) {
    return TimeOfDay{*hour, *minute, *second};
  }
  return std::nullopt;
}

// The scanned numbers may still be out of range: 30 Feb fails date.ok() and 24:00:00 fails the
// hour check, and both give nothing.
std::optional<chr::sys_seconds> makeTime(int year, int month, int day, const TimeOfDay& time) {
  const auto [hour, minute, second] = time;
  const chr::year_month_day date{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                 chr::day{static_cast<unsigned>(day)}};
  // A second of 60 is a leap second, which the date form allows.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // Plain addition carries a leap second over: 23:59:60 becomes 00:00:00 of the next day.
  return chr::sys_days{date} + chr::hours{hour} + chr::minutes{minute} + chr::seconds{second};
}

}  // namespace

// Written field by field rather than through printf, whose format parsing showed as a
// measurable share of serving a small file: every file answer carries a Last-Modified.
std::string formatHttpDate(chr::sys_seconds time) {
  // floor rounds down before 1970 too, so the time of day is never negative: one second before the
  // epoch gives 31 Dec 1969, 23:59:59.
  const chr::sys_days day = chr::floor<chr::days>(time);
  const chr::year_month_day date{day};
  const chr::hh_mm_ss clock{time - day};
  char text[48];  // room for any year
  char* at = text;
  // Holds the cursor by reference, so names and decimals advance the same position.
  const auto append = [&at](std::string_view part) {
    at = std::copy(part.begin(), part.end(), at);
  };
  append(kDays[chr::weekday{day}.c_encoding()]);
  append(", ");
  at = writeDecimal(at, unsigned{date.day()}, 2);
  *at++ = ' ';
  append(kMonths[unsigned{date.month()} - 1]);
  *at++ = ' ';
  at = writeDecimal(at, int{date.year()}, 4);
  *at++ = ' ';
  at = writeDecimal(at, clock.hours().count(), 2);
  *at++ = ':';
  at = writeDecimal(at, clock.minutes().count(), 2);
  *at++ = ':';
  at = writeDecimal(at, clock.seconds().count(), 2);
  append(" GMT");
  return {text, at};
}

std::string_view HttpDateClock::now() {
  const auto now = chr::floor<chr::seconds>(chr::system_clock::now());
  // Unequal rather than later, so a system clock set back also renews the text. The initial
  // minimum makes the first call format.
  if (now != second_) {
    text_ = formatHttpDate(now);
    // Set after the text, so that if formatting throws, the next call tries again.
    second_ = now;
  }
  return text_;
}

std::optional<chr::sys_seconds> parseHttpDate(std::string_view text) {
  std::optional<int> day, month, year;
  std::optional<TimeOfDay> time;

  Scanner fixdate(text);
  // An index of 0, as for Sun or Jan, still counts as found, since the optional is tested and not
  // its value. The weekday is not compared with the date.
  if (fixdate.oneOf(kDays) && fixdate.literal(", ") && (day = fixdate.number(2, 2)) &&
      fixdate.literal(' ') && (month = fixdate.oneOf(kMonths)) && fixdate.literal(' ') &&
      (year = fixdate.number(4, 4)) && fixdate.literal(' ') && (time = timeOfDay(fixdate)) &&
      fixdate.literal(" GMT") && fixdate.done()) {
    // oneOf counts from 0, so Nov is 10 and becomes month 11.
    return makeTime(*year, *month + 1, *day, *time);
  }

  Scanner rfc850(text);
  if (rfc850.oneOf(kLongDays) && rfc850.literal(", ") && (day = rfc850.number(2, 2)) &&
      rfc850.literal('-') && (month = rfc850.oneOf(kMonths)) && rfc850.literal('-') &&
      (year = rfc850.number(2, 2)) && rfc850.literal(' ') && (time = timeOfDay(rfc850)) &&
      rfc850.literal(" GMT") && rfc850.done()) {
    // Two-digit years: 70 and later are the 1900s, the others this century.
    return makeTime(*year + (*year >= 70 ? 1900 : 2000), *month + 1, *day, *time);
  }

  // Values left by a failed attempt do no harm: each layout assigns all four before using them.
  Scanner asctime(text);
  if (asctime.oneOf(kDays) && asctime.literal(' ') && (month = asctime.oneOf(kMonths)) &&
      asctime.literal(' ') && (day = asctime.blankPaddedNumber(2)) && asctime.literal(' ') &&
      (time = timeOfDay(asctime)) && asctime.literal(' ') && (year = asctime.number(4, 4)) &&
      asctime.done()) {
    return makeTime(*year, *month + 1, *day, *time);
  }
  return std::nullopt;
}

}  // namespace corvane::web
