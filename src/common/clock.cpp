#include "common/clock.h"

#include <ctime>

namespace corvane::clock {

std::string formatLocal(TimePoint t, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(t));
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  const size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

}  // namespace corvane::clock
