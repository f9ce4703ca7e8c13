#pragma once
// An interval scheduler: runs each registered job every N whole seconds. Its timer is a steady
// timer on a thread of its own; each run is handed to the scheduler's pool of run threads, so
// runs of one job may overlap, and a run that outlasts its interval delays neither the timer nor
// the next run while a run thread is free. A run that finds every run thread busy waits for one;
// while every thread is taken and a run of a job waits, no second run of that job is queued.
//
// Threads: one timer thread and `runThreads` run threads (kRunThreads unless given), made with the
// scheduler and ended by its destructor. No thread is made per run.
//
// Due times fall on whole seconds of the clock. On start, a job's first run is due N seconds
// after the start of the second in which the scheduler started (N-1 to N seconds later); each
// time the scheduler wakes for a due run it starts the run and sets the next due time N seconds
// after the second in which it woke. Runs missed while the clock ran on without the scheduler
// (a suspended machine) are not made up: one run, then the count begins again. A clock set back
// never puts a run more than N seconds away.
//
// start and stop are idempotent and may be called from any thread, a run's included. stop
// returns without waiting for runs in flight, and no run starts after it has returned (one still
// waiting for a run thread is dropped); jobs stay registered, and a later start computes fresh due
// times. The scheduler writes nothing to the log: a job handles its own failures.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/clock.h"
#include "common/result.h"

namespace corvane {

class IntervalScheduler {
 public:
  // Where the scheduler reads the time and how long its timer waits for it. Tests put a clock of
  // their own here to drive due times without sleeping.
  class Clock {
   public:
    virtual ~Clock() = default;
    virtual clock::TimePoint now() = 0;
    // The timer is about to wait for `deadline` on this clock: gives how long it waits on the
    // steady clock before it reads now() again, by default the distance from now() to
    // `deadline`. A clock whose time moves otherwise calls `wake`, from any thread while the
    // scheduler lives, to end the wait early; the scheduler then looks at its jobs again.
    virtual std::chrono::nanoseconds waitFor(clock::TimePoint deadline,
                                             const std::function<void()>& wake);
  };

  // The host's wall clock.
  static Clock& systemClock();

  // Enough for the poller's and the sampler's jobs: a run of either seldom overlaps the next.
  static constexpr size_t kRunThreads = 2;

  explicit IntervalScheduler(Clock& clock = systemClock(), size_t runThreads = kRunThreads);
  ~IntervalScheduler();  // stops, then waits for runs in flight
  IntervalScheduler(const IntervalScheduler&) = delete;
  IntervalScheduler& operator=(const IntervalScheduler&) = delete;

  // Registers `job` to run every `intervalSeconds` (at least 1). On a running scheduler the
  // job's first run is due as if the scheduler had started now.
  Status add(int64_t intervalSeconds, std::function<void()> job);

  void start();
  void stop();
  [[nodiscard]] bool running() const;

 private:
  struct State;  // the timer, the pools and the jobs, apart so that users see no Asio
  const std::unique_ptr<State> state_;
};

}  // namespace corvane
