#include "web/limit_log.h"

#include "common/log.h"
#include "common/log_text.h"

namespace corvane::web {

namespace {

constexpr std::chrono::seconds kLinePeriod{1};
constexpr size_t kClientBytesShown = 200;

std::string leftOutText(size_t count) {
  return count == 1 ? "1 more like it left out" : std::to_string(count) + " more like it left out";
}

}  // namespace

void LimitLog::print(std::string_view line) { print(line, Clock::now()); }

void LimitLog::print(std::string_view line, Clock::time_point now) {
  if (perSecond_ == 0) return log::print(line);
  size_t leftOut = 0;
  {
    MutexLock guard(mutex_);
    if (!written_ || now - secondStart_ >= kLinePeriod) {
      secondStart_ = now;
      writtenThisSecond_ = 0;
    }
    const bool repeated = written_ && line == lastLine_ && now - lastWritten_ < kLinePeriod;
    if (repeated || writtenThisSecond_ >= perSecond_) {
      ++leftOut_;
      return;
    }
    written_ = true;
    ++writtenThisSecond_;
    lastLine_ = line;
    lastWritten_ = now;
    leftOut = std::exchange(leftOut_, 0);
  }
  if (leftOut == 0) {
    log::print(line);
  } else {
    log::print(std::string(line) + " (" + leftOutText(leftOut) + ")");
  }
}

std::string clientBytes(std::string_view bytes) {
  std::string text = escapedForLog(bytes.substr(0, kClientBytesShown));
  if (bytes.size() > kClientBytesShown) text += "... (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

}  // namespace corvane::web
