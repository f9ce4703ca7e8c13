#pragma once
// The host's clock and local time zone, written as texts, and the time texts of the history:
//   storage time text  YYYY-MM-DD HH:MM:SS   the key of every sample, local wall clock
//   query time text    YYYY/MM/DD HH:MM:SS   how clients name a time, compared digit for digit
// Neither carries a zone, and no conversion between local time and UTC happens on the way from
// the clock to a client: the digits are the host's wall clock throughout.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::clock {

using TimePoint = std::chrono::system_clock::time_point;

// The local wall-clock time of `t` in strftime form `format`, the fraction of the second cut off.
std::string formatLocal(TimePoint t, const char* format);

// The host's local zone at `t`: its offset from UTC (east positive), and its name as the host
// gives it: the IANA name ("Asia/Shanghai") from TZ or /etc/localtime, else the zone's
// abbreviation ("CST"), else empty.
struct HostZone {
  std::chrono::seconds utcOffset{0};
  std::string name;
};
HostZone hostZone(TimePoint t);

// A date and time of day as written in some zone: the wall-clock digits (counted as if they were
// UTC, so any year 0000-9999 fits), the fraction of the second, and the zone's offset from UTC.
struct ZonedTime {
  std::chrono::sys_seconds wall{};
  std::chrono::nanoseconds fraction{0};  // 0 up to below one second
  std::chrono::seconds offset{0};
  bool operator==(const ZonedTime&) const = default;
};

// The storage time text of `t` in the host's local zone, the fraction cut off (not rounded).
std::string storageTimeText(TimePoint t);

// The storage time text of the wall clock of `t`'s own zone.
std::string storageTimeText(const ZonedTime& t);

// Reads a query time text. Hour of one or two digits; a fraction of the second (a point or a
// comma and digits) is accepted and dropped; nothing may follow. The digits are taken as a UTC
// time. A refusal names the offending text.
Result<ZonedTime> parseQueryTimeText(std::string_view text);

// Reads a time text found in a DATE, DATETIME or TIMESTAMP column: a storage time text and the
// other forms other tools write (RFC 3339 with "T" and "Z" or an offset, minutes only, date only,
// "2006-01-02 15:04:05 +0800 CST"). A form without an offset is UTC. Nothing when no form reads.
std::optional<ZonedTime> parseStoredTimeText(std::string_view text);

// An RFC 3339 text held in place: a year of samples is written without one allocation per row.
class Rfc3339Text {
 public:
  [[nodiscard]] std::string_view view() const { return {text_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: reads as the text it holds

 private:
  friend Rfc3339Text rfc3339Text(const ZonedTime& t);
  char text_[80];  // room for any ZonedTime, whatever its fields hold
  size_t size_ = 0;
};

// RFC 3339: YYYY-MM-DDTHH:MM:SS, the fraction only when not zero (trailing zeros dropped), then
// "Z" for a zero offset, else +hh:mm or -hh:mm.
Rfc3339Text rfc3339Text(const ZonedTime& t);

}  // namespace corvane::clock
