#pragma once
// Log lines that clients can make the web front write: how often they are written, and how much
// of a client's bytes they may carry.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/mutex.h"

namespace corvane::web {

// A kind of line that clients can make the process write: at most `perSecond` of them are written
// in any one second, and a line the same as the last one written at most once a second, however
// many connections cause them; one object per kind serves the whole process (or a whole
// listener). The lines left out are counted, and the next line written says how many there were.
// With `perSecond` 0 every line is written (for tests that read every line).
class LimitLog {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LimitLog(size_t perSecond = 1) : perSecond_(perSecond) {}

  // Writes `line` unless the limits above leave it out.
  void print(std::string_view line);
  // The same at a given moment, for tests.
  void print(std::string_view line, Clock::time_point now);

 private:
  const size_t perSecond_;
  Mutex mutex_;
  Clock::time_point secondStart_ GUARDED_BY(mutex_){};  // when the second being counted began
  size_t writtenThisSecond_ GUARDED_BY(mutex_) = 0;
  std::string lastLine_ GUARDED_BY(mutex_);
  Clock::time_point lastWritten_ GUARDED_BY(mutex_){};
  bool written_ GUARDED_BY(mutex_) = false;
  size_t leftOut_ GUARDED_BY(mutex_) = 0;
};

// A client's bytes as a log line may show them: at most the first 200, with control characters,
// DEL and backslashes escaped (\n, \r, \t, \\, \xHH), so that no client can forge a line; a
// longer text ends in "..." and its length.
std::string clientBytes(std::string_view bytes);

}  // namespace corvane::web
