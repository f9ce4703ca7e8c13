#pragma once
// Checks of the preconditions that a caller cannot see from a signature (on which thread, in
// which state), in debug and sanitizer builds: CORVANE_DCHECK(condition) aborts with the
// condition and its place when it does not hold. A release build (NDEBUG) does not evaluate it.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace corvane {

[[noreturn]] inline void failedCheck(const char* condition, const char* file, int line) {
  // Straight to standard error: the logger's lock may be the one held wrongly.
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

// The thread an object is used on, when it is used on one only: the first thread that asks,
// from then on.
class ThreadChecker {
 public:
  // Whether the caller runs on the checker's thread.
  [[nodiscard]] bool onThread() {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id first{};
    return thread_.compare_exchange_strong(first, self, std::memory_order_relaxed) ||
           first == self;
  }

 private:
  std::atomic<std::thread::id> thread_{};
};

}  // namespace corvane

#ifdef NDEBUG
// Unevaluated, so that what only a check reads still counts as used.
#define CORVANE_DCHECK(condition) static_cast<void>(sizeof(!(condition)))
#else
#define CORVANE_DCHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::corvane::failedCheck(#condition, __FILE__, __LINE__))
#endif
