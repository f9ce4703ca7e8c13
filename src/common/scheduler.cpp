#include "common/scheduler.h"

#include <algorithm>
#include <exception>

namespace corvane {
namespace {

class SystemClock final : public IntervalScheduler::Clock {
 public:
  clock::TimePoint now() override { return std::chrono::system_clock::now(); }
  // Waits against the wall clock itself, so a deadline passed during a suspension or a clock
  // step ends the wait on the next wake-up.
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 clock::TimePoint deadline) override {
    wake.wait_until(lock, deadline);
  }
};

// How long a scheduler without jobs sleeps between looks; any length would do, as add wakes it.
constexpr std::chrono::hours kIdleWait{24};

}  // namespace

IntervalScheduler::Clock& IntervalScheduler::systemClock() {
  static SystemClock clock;
  return clock;
}

IntervalScheduler::IntervalScheduler(Clock& clock) : clock_(clock) {}

IntervalScheduler::~IntervalScheduler() { stop(); }

clock::TimePoint IntervalScheduler::firstDue(const Job& job) const {
  return std::chrono::floor<std::chrono::seconds>(clock_.now()) + job.interval;
}

Status IntervalScheduler::add(int64_t intervalSeconds, std::function<void()> job) {
  if (intervalSeconds < 1) {
    return Error("interval of " + std::to_string(intervalSeconds) +
                 " s refused: it must be at least 1 s");
  }
  if (!job) return Error("an empty job cannot be scheduled");
  std::lock_guard guard(mutex_);
  Job& added = jobs_.emplace_back(Job{std::chrono::seconds(intervalSeconds),
                                      std::make_shared<const std::function<void()>>(std::move(job)),
                                      {}});
  if (running_) {
    added.due = firstDue(added);
    wake_.notify_all();
  }
  return std::nullopt;
}

void IntervalScheduler::start() {
  std::lock_guard guard(mutex_);
  if (running_) return;
  for (Job& job : jobs_) job.due = firstDue(job);
  running_ = true;
  // A timer of an earlier start may still be ending: its stop took it along to join it.
  timer_ = std::thread(&IntervalScheduler::timerLoop, this, ++generation_);
}

void IntervalScheduler::stop() {
  std::thread timer;
  {
    std::lock_guard guard(mutex_);
    if (!running_) return;
    running_ = false;
    timer = std::move(timer_);
    wake_.notify_all();
  }
  // The timer only ever waits on the clock, so it ends at once; joining it means no run can start
  // once this returns. Runs in flight are detached and go on.
  timer.join();
}

bool IntervalScheduler::running() const {
  std::lock_guard guard(mutex_);
  return running_;
}

void IntervalScheduler::timerLoop(uint64_t generation) {
  std::unique_lock lock(mutex_);
  while (running_ && generation == generation_) {
    const clock::TimePoint now = clock_.now();
    clock::TimePoint next = now + kIdleWait;
    const clock::TimePoint second = std::chrono::floor<std::chrono::seconds>(now);
    for (Job& job : jobs_) {
      // A clock set back keeps no run further away than one interval.
      job.due = std::min(job.due, second + job.interval);
      if (now >= job.due) {
        try {
          std::thread([run = job.run] { (*run)(); }).detach();
        } catch (const std::exception&) {
          // No thread to be had: this run is lost, the next one is tried on time.
        }
        job.due = second + job.interval;
      }
      next = std::min(next, job.due);
    }
    clock_.waitUntil(lock, wake_, next);
  }
}

}  // namespace corvane
