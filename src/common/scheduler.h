#pragma once
// An interval scheduler: runs each registered job every N whole seconds, each run on a fresh
// detached thread that nobody waits for, so runs of one job may overlap.
//
// Due times fall on whole seconds of the clock. On start, a job's first run is due N seconds
// after the start of the second in which the scheduler started (N-1 to N seconds later); each
// time the scheduler wakes for a due run it starts the run and sets the next due time N seconds
// after the second in which it woke. Runs missed while the clock ran on without the scheduler
// (a suspended machine) are not made up: one run, then the count begins again. A clock set back
// never puts a run more than N seconds away.
//
// start and stop are idempotent and may be called from any thread, a run's included. stop
// returns without waiting for runs in flight, and no run starts after it has returned; jobs stay
// registered, and a later start computes fresh due times. The scheduler writes nothing to the
// log: a job handles its own failures.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/result.h"

namespace corvane {

class IntervalScheduler {
 public:
  // Where the scheduler reads the time and how it waits for it. Tests put a clock of their own
  // here to drive due times without sleeping.
  class Clock {
   public:
    virtual ~Clock() = default;
    virtual clock::TimePoint now() = 0;
    // Blocks on `wake`, whose mutex `lock` holds, until this clock reaches `deadline` or `wake`
    // is notified. May return early; the caller checks its state again.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           clock::TimePoint deadline) = 0;
  };

  // The host's wall clock.
  static Clock& systemClock();

  explicit IntervalScheduler(Clock& clock = systemClock());
  ~IntervalScheduler();  // stops; runs in flight go on
  IntervalScheduler(const IntervalScheduler&) = delete;
  IntervalScheduler& operator=(const IntervalScheduler&) = delete;

  // Registers `job` to run every `intervalSeconds` (at least 1). On a running scheduler the
  // job's first run is due as if the scheduler had started now.
  Status add(int64_t intervalSeconds, std::function<void()> job);

  void start();
  void stop();
  bool running() const;

 private:
  struct Job {
    std::chrono::seconds interval;
    std::shared_ptr<const std::function<void()>> run;
    clock::TimePoint due;
  };

  void timerLoop(uint64_t generation);
  clock::TimePoint firstDue(const Job& job) const;

  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Job> jobs_;
  bool running_ = false;
  uint64_t generation_ = 0;  // which timer thread is the current one
  std::thread timer_;
};

}  // namespace corvane
