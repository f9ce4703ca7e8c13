#pragma once
// HTTP dates (RFC 9110, section 5.6.7): the IMF-fixdate form this system writes, and the three
// forms a recipient must read.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::web {

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatHttpDate(std::chrono::sys_seconds time);

// The current second as formatHttpDate writes it, formatted once per second: every answer
// carries a Date header. Each event loop has its own, so no lock is taken.
class HttpDateClock {
 public:
  // Valid until the next call.
  std::string_view now();

 private:
  std::chrono::sys_seconds second_ = std::chrono::sys_seconds::min();
  std::string text_;
};

// Reads an IMF-fixdate, the obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT") or the
// asctime form ("Sun Nov  6 08:49:37 1994"). Nothing when the text is none of them or names no
// real date.
std::optional<std::chrono::sys_seconds> parseHttpDate(std::string_view text);

}  // namespace corvane::web
