#include "common/scheduler.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <string>
#include <vector>

#include "common/check.h"
#include "common/mutex.h"
#include "common/worker_pool.h"

namespace corvane {
namespace {

class SystemClock final : public IntervalScheduler::Clock {
 public:
  clock::TimePoint now() override { return std::chrono::system_clock::now(); }
};

// How long a scheduler without jobs sleeps between looks; any length would do, as add wakes it.
constexpr std::chrono::hours kIdleWait{24};

}  // namespace

std::chrono::nanoseconds IntervalScheduler::Clock::waitFor(clock::TimePoint deadline,
                                                           const std::function<void()>& /*wake*/) {
  // The steady clock does not follow a step of the wall clock or count a suspension; the timer
  // reads the wall clock again when it expires and waits out what is left.
  return std::max<std::chrono::nanoseconds>(deadline - now(), std::chrono::nanoseconds::zero());
}

IntervalScheduler::Clock& IntervalScheduler::systemClock() {
  static SystemClock clock;
  return clock;
}

// Everything below `mutex` is guarded by it, the timer included: the timer thread, the run
// threads and callers of start, stop and add all take it.
struct IntervalScheduler::State {
  struct Job {
    std::chrono::seconds interval;
    std::shared_ptr<const std::function<void()>> run;
    clock::TimePoint due;
    size_t waiting = 0;  // runs handed over that have no run thread yet
  };

  State(Clock& c, size_t threads) : clock(c), runThreads(threads), runs(threads) {}

  [[nodiscard]] clock::TimePoint firstDue(const Job& job) const {
    return std::chrono::floor<std::chrono::seconds>(clock.now()) + job.interval;
  }

  // On the timer thread: starts the runs that are due and waits for the next due time.
  void tick(uint64_t of) {
    CORVANE_DCHECK(timerThreadChecker.onThread());
    MutexLock guard(mutex);
    if (!running || of != generation) return;
    const clock::TimePoint now = clock.now();
    clock::TimePoint next = now + kIdleWait;
    const clock::TimePoint second = std::chrono::floor<std::chrono::seconds>(now);
    for (size_t i = 0; i < jobs.size(); ++i) {
      Job& job = jobs[i];
      // A clock set back keeps no run further away than one interval.
      job.due = std::min(job.due, second + job.interval);
      if (now >= job.due) {
        handOver(i);
        job.due = second + job.interval;
      }
      next = std::min(next, job.due);
    }
    timer.expires_after(clock.waitFor(next, wake));
    timer.async_wait([this, of](const boost::system::error_code&) { tick(of); });
  }

  // Queues a run of jobs[i] for a run thread, unless every thread is taken and a run of the job
  // already waits for one: a job whose runs hang thus queues no more than one.
  void handOver(size_t i) REQUIRES(mutex) {
    Job& job = jobs[i];
    if (job.waiting > 0 && waiting + inFlight >= runThreads) return;
    ++job.waiting;
    ++waiting;
    runs.post([this, i, of = generation] {
      std::shared_ptr<const std::function<void()>> run;
      {
        MutexLock guard(mutex);
        --jobs[i].waiting;
        --waiting;
        if (!running || of != generation) return;  // stopped since: no run starts after stop
        run = jobs[i].run;
        ++inFlight;
      }
      (*run)();
      MutexLock guard(mutex);
      --inFlight;
    });
  }

  Clock& clock;
  const size_t runThreads;
  // Declared before the timer's thread, which hands runs over to it, so that it ends after.
  WorkerPool runs;
  WorkerPool timerThread{1};
  ThreadChecker timerThreadChecker;
  Mutex mutex;
  boost::asio::steady_timer timer GUARDED_BY(mutex){timerThread.executor()};
  std::vector<Job> jobs GUARDED_BY(mutex);
  bool running GUARDED_BY(mutex) = false;
  // Counts starts: a tick or run of an earlier start does nothing.
  uint64_t generation GUARDED_BY(mutex) = 0;
  size_t waiting GUARDED_BY(mutex) = 0;   // runs handed over that have no run thread yet
  size_t inFlight GUARDED_BY(mutex) = 0;  // runs going on
  // Ends the timer's current wait: the tick it was waiting for comes at once.
  const std::function<void()> wake = [this] {
    timerThread.post([this] {
      MutexLock guard(mutex);
      timer.cancel();
    });
  };
};

IntervalScheduler::IntervalScheduler(Clock& clock, size_t runThreads)
    : state_(std::make_unique<State>(clock, runThreads)) {}

IntervalScheduler::~IntervalScheduler() {
  stop();
  // The cancelled wait's tick is the timer thread's last work; the runs then end in their time.
  state_->timerThread.join();
  state_->runs.join();
}

Status IntervalScheduler::add(int64_t intervalSeconds, std::function<void()> job) {
  if (intervalSeconds < 1) {
    return Error("interval of " + std::to_string(intervalSeconds) +
                 " s refused: it must be at least 1 s");
  }
  if (!job) return Error("an empty job cannot be scheduled");
  State& s = *state_;
  MutexLock guard(s.mutex);
  State::Job& added =
      s.jobs.emplace_back(State::Job{std::chrono::seconds(intervalSeconds),
                                     std::make_shared<const std::function<void()>>(std::move(job)),
                                     {}});
  if (s.running) {
    added.due = s.firstDue(added);
    s.timer.cancel();  // the timer looks at its jobs again, this one included
  }
  return Status();
}

void IntervalScheduler::start() {
  State& s = *state_;
  MutexLock guard(s.mutex);
  if (s.running) return;
  for (State::Job& job : s.jobs) job.due = s.firstDue(job);
  s.running = true;
  s.timerThread.post([&s, of = ++s.generation] { s.tick(of); });
}

void IntervalScheduler::stop() {
  State& s = *state_;
  MutexLock guard(s.mutex);
  if (!s.running) return;
  s.running = false;
  // The cancelled wait's tick finds the scheduler stopped and waits no more. Runs in flight go
  // on; runs still waiting for a thread are dropped.
  s.timer.cancel();
}

bool IntervalScheduler::running() const {
  MutexLock guard(state_->mutex);
  return state_->running;
}

}  // namespace corvane
