#include "web/http_dates.h"

#include <array>
#include <cstdio>

namespace corvane::web {

namespace chr = std::chrono;

namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the fields of a date from left to right; every step consumes exactly what it expects or
// fails.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool done() const { return text_.empty(); }

  bool literal(std::string_view expected) {
    if (!text_.starts_with(expected)) return false;
    text_.remove_prefix(expected.size());
    return true;
  }

  // Exactly `count` digits; with `padded`, the first may be a blank instead (asctime's day).
  bool digits(size_t count, int& out, bool padded = false) {
    if (text_.size() < count) return false;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = text_[i];
      if (padded && i == 0 && c == ' ') continue;
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(count);
    out = value;
    return true;
  }

  template <size_t N>
  bool oneOf(const std::array<std::string_view, N>& names, int* index = nullptr) {
    for (size_t i = 0; i < N; ++i) {
      if (literal(names[i])) {
        if (index != nullptr) *index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }

  bool timeOfDay(int& hour, int& minute, int& second) {
    return digits(2, hour) && literal(":") && digits(2, minute) && literal(":") &&
           digits(2, second);
  }

 private:
  std::string_view text_;
};

std::optional<chr::sys_seconds> makeTime(int year, int month, int day, int hour, int minute,
                                         int second) {
  const chr::year_month_day date{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                 chr::day{static_cast<unsigned>(day)}};
  // A second of 60 is a leap second, which the date form allows.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return chr::sys_days{date} + chr::hours{hour} + chr::minutes{minute} + chr::seconds{second};
}

// Two digits, zero-padded.
void appendTwoDigits(std::string& text, unsigned value) {
  text.push_back(static_cast<char>('0' + value / 10));
  text.push_back(static_cast<char>('0' + value % 10));
}

// At least four digits, zero-padded, with a sign when negative, as printf's %04d writes it.
void appendYear(std::string& text, int year) {
  if (year < 0 || year > 9999) {
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "%04d", year);
    text.append(digits, static_cast<size_t>(length));
    return;
  }
  const auto value = static_cast<unsigned>(year);
  appendTwoDigits(text, value / 100);
  appendTwoDigits(text, value % 100);
}

}  // namespace

// Written field by field rather than through printf, whose format parsing showed as a
// measurable share of serving a small file: every file answer carries a Last-Modified.
std::string formatHttpDate(chr::sys_seconds time) {
  const chr::sys_days day = chr::floor<chr::days>(time);
  const chr::year_month_day date{day};
  const chr::hh_mm_ss clock{time - day};
  std::string text;
  text.reserve(sizeof "Sun, 06 Nov 1994 08:49:37 GMT" - 1);
  text.append(kDays[chr::weekday{day}.c_encoding()]);
  text.append(", ");
  appendTwoDigits(text, unsigned{date.day()});
  text.push_back(' ');
  text.append(kMonths[unsigned{date.month()} - 1]);
  text.push_back(' ');
  appendYear(text, int{date.year()});
  text.push_back(' ');
  appendTwoDigits(text, static_cast<unsigned>(clock.hours().count()));
  text.push_back(':');
  appendTwoDigits(text, static_cast<unsigned>(clock.minutes().count()));
  text.push_back(':');
  appendTwoDigits(text, static_cast<unsigned>(clock.seconds().count()));
  text.append(" GMT");
  return text;
}

std::string_view httpDateNow() {
  // Per thread, so no lock: a connection's thread formats its Date once a second at most.
  thread_local chr::sys_seconds second{chr::sys_seconds::min()};
  thread_local std::string text;
  const auto now = chr::floor<chr::seconds>(chr::system_clock::now());
  if (now != second) {
    text = formatHttpDate(now);
    second = now;
  }
  return text;
}

std::optional<chr::sys_seconds> parseHttpDate(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

  Scanner fixdate(text);
  if (fixdate.oneOf(kDays) && fixdate.literal(", ") && fixdate.digits(2, day) &&
      fixdate.literal(" ") && fixdate.oneOf(kMonths, &month) && fixdate.literal(" ") &&
      fixdate.digits(4, year) && fixdate.literal(" ") && fixdate.timeOfDay(hour, minute, second) &&
      fixdate.literal(" GMT") && fixdate.done()) {
    return makeTime(year, month + 1, day, hour, minute, second);
  }

  Scanner rfc850(text);
  if (rfc850.oneOf(kLongDays) && rfc850.literal(", ") && rfc850.digits(2, day) &&
      rfc850.literal("-") && rfc850.oneOf(kMonths, &month) && rfc850.literal("-") &&
      rfc850.digits(2, year) && rfc850.literal(" ") && rfc850.timeOfDay(hour, minute, second) &&
      rfc850.literal(" GMT") && rfc850.done()) {
    // Two-digit years: 70 and later are the 1900s, the others this century.
    return makeTime(year + (year >= 70 ? 1900 : 2000), month + 1, day, hour, minute, second);
  }

  Scanner asctime(text);
  if (asctime.oneOf(kDays) && asctime.literal(" ") && asctime.oneOf(kMonths, &month) &&
      asctime.literal(" ") && asctime.digits(2, day, true) && asctime.literal(" ") &&
      asctime.timeOfDay(hour, minute, second) && asctime.literal(" ") && asctime.digits(4, year) &&
      asctime.done()) {
    return makeTime(year, month + 1, day, hour, minute, second);
  }
  return std::nullopt;
}

}  // namespace corvane::web
