#include "common/clock.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/decimal.h"
#include "common/log_text.h"
#include "common/scanner.h"
#include "common/trim.h"

namespace corvane::clock {

namespace chr = std::chrono;

std::string formatLocal(TimePoint t, const char* format) {
  const std::time_t seconds = chr::system_clock::to_time_t(chr::floor<chr::seconds>(t));
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  const size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

namespace {

// The IANA name in a path to a zone file ("/usr/share/zoneinfo/Asia/Shanghai"); the text itself
// when it is no such path.
std::string_view zoneNameIn(std::string_view path) {
  constexpr std::string_view kFolder = "zoneinfo/";
  const size_t at = path.rfind(kFolder);
  return at == std::string_view::npos ? path : path.substr(at + kFolder.size());
}

std::string zoneName(const std::tm& local) {
  // TZ as the C library reads it: ":Asia/Shanghai", "Asia/Shanghai" or a file's path. An empty
  // TZ is UTC.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): getenv races only setenv, which Corvane never calls.
  if (const char* tz = std::getenv("TZ"); tz != nullptr) {
    std::string_view name = tz;
    if (name.starts_with(':')) name.remove_prefix(1);
    return name.empty() ? "UTC" : std::string(zoneNameIn(name));
  }
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", error);
  if (!error && target.native().find("zoneinfo/") != std::string::npos) {
    return std::string(zoneNameIn(target.native()));
  }
  return local.tm_zone != nullptr ? local.tm_zone : "";
}

}  // namespace

HostZone hostZone(TimePoint t) {
  const std::time_t seconds = chr::system_clock::to_time_t(chr::floor<chr::seconds>(t));
  std::tm local{};
  localtime_r(&seconds, &local);
  return {chr::seconds(local.tm_gmtoff), zoneName(local)};
}

std::string storageTimeText(TimePoint t) { return formatLocal(t, "%Y-%m-%d %H:%M:%S"); }

namespace {

struct Civil {
  int year, month, day, hour, minute, second;
};

Civil civilOf(chr::sys_seconds wall) {
  const chr::sys_days day = chr::floor<chr::days>(wall);
  const chr::year_month_day date(day);
  const chr::hh_mm_ss time(wall - day);
  return {static_cast<int>(date.year()),
          static_cast<int>(unsigned(date.month())),
          static_cast<int>(unsigned(date.day())),
          static_cast<int>(time.hours().count()),
          static_cast<int>(time.minutes().count()),
          static_cast<int>(time.seconds().count())};
}

// An optional fraction of the second: a point or a comma and one or more digits, of which the
// first nine count. Zero when none stands here.
chr::nanoseconds fraction(Scanner& in) {
  const std::string_view rest = in.rest();
  if (rest.size() < 2 || (rest[0] != '.' && rest[0] != ',') || !Scanner::isDigit(rest[1])) {
    return chr::nanoseconds(0);
  }
  size_t at = 1;
  long long nanos = 0;
  int counted = 0;
  for (; at < rest.size() && Scanner::isDigit(rest[at]); ++at) {
    if (counted < 9) {
      nanos = nanos * 10 + (rest[at] - '0');
      ++counted;
    }
  }
  in.skip(at);
  for (; counted < 9; ++counted) nanos *= 10;
  return chr::nanoseconds(nanos);
}

// A numeric offset: a sign, two digits of hours, an optional `colon`, two digits of minutes.
std::optional<chr::seconds> offset(Scanner& in, bool colon) {
  const size_t start = in.position();
  const bool negative = in.literal('-');
  std::optional<int> hours, minutes;
  if ((negative || in.literal('+')) && (hours = in.number(2, 2)) && (!colon || in.literal(':')) &&
      (minutes = in.number(2, 2)) && *hours <= 23 && *minutes <= 59) {
    const chr::seconds out = chr::hours(*hours) + chr::minutes(*minutes);
    return negative ? -out : out;
  }
  in.rewind(start);
  return std::nullopt;
}

// A zone abbreviation such as CST, AEST or WITA, or a numeric name such as +08 or -0530.
bool zoneName(Scanner& in) {
  const std::string_view rest = in.rest();
  size_t upper = 0;
  while (upper < rest.size() && upper < 6 && rest[upper] >= 'A' && rest[upper] <= 'Z') ++upper;
  size_t length = 0;
  if (rest.starts_with("ChST") || rest.starts_with("MeST") || rest.starts_with("WITA")) {
    length = 4;
  } else if (upper == 3 || ((upper == 4 || upper == 5) && rest[upper - 1] == 'T')) {
    length = upper;
  } else if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    length = 1;
    while (length < rest.size() && length < 5 && Scanner::isDigit(rest[length])) ++length;
    if (length != 3 && length != 5) return false;
  }
  in.skip(length);
  return length > 0;
}

// Which fields a form has beyond the date.
enum class Fields { Date, Minutes, Seconds };

// The fields of a date and time as they stand in the text, not yet checked.
struct WrittenTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  chr::nanoseconds fraction{0};
};

// Reads a date with `dateSep` between its fields, then (unless `fields` is Date) `timeSep` and the
// time of day, the seconds optionally followed by a fraction. Nothing when the text has another
// shape.
std::optional<WrittenTime> scanDateTime(Scanner& in, char dateSep, char timeSep, Fields fields) {
  std::optional<int> year, month, day;
  if (!(year = in.number(4, 4)) || !in.literal(dateSep) || !(month = in.number(2, 2)) ||
      !in.literal(dateSep) || !(day = in.number(2, 2))) {
    return std::nullopt;
  }
  WrittenTime t{.year = *year, .month = *month, .day = *day};
  if (fields == Fields::Date) return t;
  std::optional<int> hour, minute;
  if (!in.literal(timeSep) || !(hour = in.number(1, 2)) || !in.literal(':') ||
      !(minute = in.number(2, 2))) {
    return std::nullopt;
  }
  t.hour = *hour;
  t.minute = *minute;
  if (fields == Fields::Minutes) return t;
  std::optional<int> second;
  if (!in.literal(':') || !(second = in.number(2, 2))) return std::nullopt;
  t.second = *second;
  t.fraction = fraction(in);
  return t;
}

// The written fields as a time, every field's range checked; the refusal names the first field
// out of range.
Result<ZonedTime> checkedTime(const WrittenTime& w) {
  const chr::year_month_day date{chr::year(w.year), chr::month(w.month), chr::day(w.day)};
  const char* bad = w.month < 1 || w.month > 12 ? "month out of range"
                    : !date.ok()                ? "day out of range"
                    : w.hour > 23               ? "hour out of range"
                    : w.minute > 59             ? "minute out of range"
                    : w.second > 59             ? "second out of range"
                                                : nullptr;
  if (bad != nullptr) return Error(bad);
  ZonedTime t;
  t.wall =
      chr::sys_days(date) + chr::hours(w.hour) + chr::minutes(w.minute) + chr::seconds(w.second);
  t.fraction = w.fraction;
  return t;
}

// A date and time that reads and is in range; nothing otherwise.
std::optional<ZonedTime> readDateTime(Scanner& in, char dateSep, char timeSep, Fields fields) {
  const std::optional<WrittenTime> written = scanDateTime(in, dateSep, timeSep, fields);
  if (!written) return std::nullopt;
  Result<ZonedTime> t = checkedTime(*written);
  if (!t) return std::nullopt;
  return std::move(t).value();
}

// Quotes a client's text for an error message, so the text can neither break a log line nor be
// mistaken for the message around it; past its first 200 bytes only its length is told, so it
// cannot make a line of any length.
std::string quoted(std::string_view text) {
  constexpr size_t kShown = 200;
  std::string out = escapedForLog(text.substr(0, kShown), {.quoted = true});
  if (text.size() > kShown) out += " (cut, " + std::to_string(text.size()) + " bytes)";
  return out;
}

// The long form "2006-01-02 15:04:05.999999999 -0700 MST", as clocks print themselves.
std::optional<ZonedTime> parseLongForm(std::string_view text) {
  if (const size_t cut = text.find("m=", 1); cut != std::string_view::npos) {
    text = text.substr(0, cut);
  }
  Scanner in(trimmed(text, kWhiteSpace));
  std::optional<ZonedTime> t = readDateTime(in, '-', ' ', Fields::Seconds);
  if (!t || !in.literal(' ')) return std::nullopt;
  const std::optional<chr::seconds> zoneOffset = offset(in, false);
  if (!zoneOffset || !in.literal(' ') || !zoneName(in) || !in.done()) return std::nullopt;
  t->offset = *zoneOffset;
  return t;
}

// YYYY-MM-DD, `separator`, HH:MM:SS.
char* writeCivil(char* at, const Civil& c, char separator) {
  at = writeDecimal(at, c.year, 4);
  *at++ = '-';
  at = writeDecimal(at, c.month, 2);
  *at++ = '-';
  at = writeDecimal(at, c.day, 2);
  *at++ = separator;
  at = writeDecimal(at, c.hour, 2);
  *at++ = ':';
  at = writeDecimal(at, c.minute, 2);
  *at++ = ':';
  return writeDecimal(at, c.second, 2);
}

// The storage time text as the store writes it, 19 characters at fixed places: what nearly every
// stored row holds, so it is read here before the general forms are tried. Nothing when the text
// has another shape or a field out of range; the general forms then decide.
std::optional<ZonedTime> parseStorageForm(std::string_view text) {
  constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  const auto field = [&](size_t at, size_t length) {
    int value = 0;
    for (size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  const chr::year_month_day date{chr::year(field(0, 4)), chr::month(field(5, 2)),
                                 chr::day(field(8, 2))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  ZonedTime t;
  t.wall = chr::sys_days(date) + chr::hours(hour) + chr::minutes(minute) + chr::seconds(second);
  return t;
}

}  // namespace

std::string storageTimeText(const ZonedTime& t) {
  char text[32];
  return {text, static_cast<size_t>(writeCivil(text, civilOf(t.wall), ' ') - text)};
}

Result<ZonedTime> parseQueryTimeText(std::string_view text) {
  Scanner in(text);
  const std::optional<WrittenTime> written = scanDateTime(in, '/', ' ', Fields::Seconds);
  const auto refused = [text](std::string_view reason) {
    return Error("invalid time " + quoted(text) + ": " + std::string(reason));
  };
  constexpr std::string_view kForm = "not in the form YYYY/MM/DD HH:MM:SS";
  if (!written) return refused(kForm);
  Result<ZonedTime> t = checkedTime(*written);
  // A field out of range is named even when more text follows.
  if (!t) return refused(t.error().text());
  if (!in.done()) return refused(kForm);
  t.value().fraction = chr::nanoseconds(0);
  return t;
}

std::optional<ZonedTime> parseStoredTimeText(std::string_view text) {
  // A text of this shape matches no form before "YYYY-MM-DD HH:MM:SS", so trying it first
  // changes no result.
  if (auto t = parseStorageForm(text)) return t;
  if (auto t = parseLongForm(text)) return t;
  if (text.ends_with('Z')) text.remove_suffix(1);
  struct Form {
    char timeSep;
    Fields fields;
    bool offset;
  };
  static constexpr Form kForms[] = {
      {' ', Fields::Seconds, true},  {'T', Fields::Seconds, true},  {' ', Fields::Seconds, false},
      {'T', Fields::Seconds, false}, {' ', Fields::Minutes, false}, {'T', Fields::Minutes, false},
      {' ', Fields::Date, false},
  };
  for (const Form& form : kForms) {
    Scanner in(text);
    std::optional<ZonedTime> t = readDateTime(in, '-', form.timeSep, form.fields);
    if (!t) continue;
    if (form.offset) {
      const std::optional<chr::seconds> zoneOffset = offset(in, true);
      if (!zoneOffset) continue;
      t->offset = *zoneOffset;
    }
    if (in.done()) return t;
  }
  return std::nullopt;
}

Rfc3339Text rfc3339Text(const ZonedTime& t) {
  Rfc3339Text out;
  char* at = writeCivil(out.text_, civilOf(t.wall), 'T');
  if (const long long nanos = t.fraction.count(); nanos != 0) {
    *at++ = '.';
    at = writeDecimal(at, nanos, 9);
    while (at[-1] == '0') --at;
  }
  if (t.offset == chr::seconds(0)) {
    *at++ = 'Z';
  } else {
    const long long minutes = chr::duration_cast<chr::minutes>(t.offset).count();
    const long long magnitude = minutes < 0 ? -minutes : minutes;
    *at++ = minutes < 0 ? '-' : '+';
    at = writeDecimal(at, magnitude / 60, 2);
    *at++ = ':';
    at = writeDecimal(at, magnitude % 60, 2);
  }
  out.size_ = static_cast<size_t>(at - out.text_);
  return out;
}

}  // namespace corvane::clock
