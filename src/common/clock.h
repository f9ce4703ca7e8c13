#pragma once
// The host's clock and local time zone, written as texts.

#include <chrono>
#include <string>

namespace corvane::clock {

using TimePoint = std::chrono::system_clock::time_point;

// The local wall-clock time of `t` in strftime form `format`, the fraction of the second cut off.
std::string formatLocal(TimePoint t, const char* format);

}  // namespace corvane::clock
