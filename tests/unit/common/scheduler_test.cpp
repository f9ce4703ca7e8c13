#include "common/scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using clock::TimePoint;

constexpr auto kPatience = 5s;  // bound of every wait for another thread

TimePoint at(std::chrono::milliseconds sinceEpoch) { return TimePoint(sinceEpoch); }

// A clock that moves only when the test says so. It serves one scheduler: it remembers how to
// wake that scheduler's timer, wakes it on every move, and lets the test wait for the timer to
// settle into its next wait and read that wait's deadline.
class FakeClock final : public IntervalScheduler::Clock {
 public:
  explicit FakeClock(TimePoint start) : now_(start) {}

  TimePoint now() override {
    std::lock_guard guard(mutex_);
    return now_;
  }

  std::chrono::nanoseconds waitFor(TimePoint deadline, const std::function<void()>& wake) override {
    std::lock_guard guard(mutex_);
    wake_ = wake;
    if (now_ >= deadline) return {};  // moved meanwhile: the timer looks again at once
    ++waits_;
    deadline_ = deadline;
    settled_.notify_all();
    return 24h;  // only a move ends the wait
  }

  // Moves the clock to `t` and wakes the timer. A wake that comes while the timer is still
  // deciding is taken after that: no move is missed.
  void move(TimePoint t) {
    std::unique_lock guard(mutex_);
    now_ = t;
    const std::function<void()> wake = wake_;
    guard.unlock();
    if (wake) wake();
  }

  // Moves the clock to `t` and gives the deadline of the timer's next wait.
  TimePoint set(TimePoint t) {
    const uint64_t before = waits();
    move(t);
    return nextDeadline(before);
  }

  // The deadline of the first wait after `waits` waits. Only waits that block count: a wait
  // whose deadline has already passed ends at once and is not counted.
  TimePoint nextDeadline(uint64_t waits) {
    std::unique_lock guard(mutex_);
    EXPECT_TRUE(settled_.wait_for(guard, kPatience, [&] { return waits_ > waits; }));
    return deadline_;
  }

  uint64_t waits() {
    std::lock_guard guard(mutex_);
    return waits_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable settled_;
  TimePoint now_;
  TimePoint deadline_;
  uint64_t waits_ = 0;
  std::function<void()> wake_;
};

// Counts runs of a job and how many are in flight at once; runs can be held until released. The
// counts live apart from this object, shared with the runs: a run the scheduler started just
// before a test ended may begin only after the test is over.
class Runs {
 public:
  std::function<void()> job() {
    return [state = state_] {
      std::unique_lock guard(state->mutex);
      ++state->started;
      ++state->inFlight;
      state->changed.notify_all();
      state->changed.wait_for(guard, kPatience, [&] { return !state->hold; });
      --state->inFlight;
      state->changed.notify_all();
    };
  }

  void hold() { setHold(true); }
  void release() { setHold(false); }

  // Waits until `started` runs have started and `inFlight` of them are still going.
  bool await(int started, int inFlight) {
    std::unique_lock guard(state_->mutex);
    return state_->changed.wait_for(guard, kPatience, [&] {
      return state_->started == started && state_->inFlight == inFlight;
    });
  }

  int started() {
    std::lock_guard guard(state_->mutex);
    return state_->started;
  }

  ~Runs() { release(); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int inFlight = 0;
    bool hold = false;
  };

  void setHold(bool hold) {
    std::lock_guard guard(state_->mutex);
    state_->hold = hold;
    state_->changed.notify_all();
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(IntervalScheduler, RefusesIntervalsBelowOneSecond) {
  IntervalScheduler scheduler;
  EXPECT_FALSE(scheduler.add(0, [] {}).ok());
  EXPECT_FALSE(scheduler.add(-5, [] {}).ok());
  EXPECT_FALSE(scheduler.add(1, {}).ok());
  EXPECT_TRUE(scheduler.add(1, [] {}).ok());
}

TEST(IntervalScheduler, FirstRunIsDueIntervalAfterTheStartSecond) {
  const std::pair<std::chrono::milliseconds, TimePoint> cases[] = {
      {1000'000ms, at(1005'000ms)},  // started on a whole second
      {1000'300ms, at(1005'000ms)},  // fraction dropped: 4.7 s later
      {1000'999ms, at(1005'000ms)},
  };
  for (const auto& [start, firstDue] : cases) {
    FakeClock clock(at(start));
    Runs runs;
    IntervalScheduler scheduler(clock);
    ASSERT_TRUE(scheduler.add(5, runs.job()).ok());
    scheduler.start();
    EXPECT_EQ(clock.nextDeadline(0), firstDue);
  }
}

TEST(IntervalScheduler, RunsFallOnWholeSecondsCountedFromEachWake) {
  FakeClock clock(at(1000'300ms));
  Runs runs;
  IntervalScheduler scheduler(clock);
  ASSERT_TRUE(scheduler.add(5, runs.job()).ok());
  scheduler.start();
  ASSERT_EQ(clock.nextDeadline(0), at(1005'000ms));

  EXPECT_EQ(clock.set(at(1004'999ms)), at(1005'000ms));  // not yet due
  EXPECT_EQ(runs.started(), 0);
  EXPECT_EQ(clock.set(at(1005'000ms)), at(1010'000ms));
  EXPECT_TRUE(runs.await(1, 0));
  EXPECT_EQ(clock.set(at(1010'700ms)), at(1015'000ms));  // a late wake counts from its second
  EXPECT_TRUE(runs.await(2, 0));

  // A clock that jumped far ahead (a suspended machine): one run, then a fresh count.
  EXPECT_EQ(clock.set(at(1100'400ms)), at(1105'000ms));
  EXPECT_TRUE(runs.await(3, 0));
  EXPECT_EQ(clock.set(at(1104'000ms)), at(1105'000ms));
  EXPECT_EQ(runs.started(), 3);

  // A clock set back ten minutes: the next run is still at most one interval away.
  EXPECT_EQ(clock.set(at(504'400ms)), at(509'000ms));
  EXPECT_EQ(clock.set(at(509'000ms)), at(514'000ms));
  EXPECT_TRUE(runs.await(4, 0));
}

TEST(IntervalScheduler, JobsKeepTheirOwnIntervals) {
  FakeClock clock(at(2000'500ms));
  Runs fast, slow;
  IntervalScheduler scheduler(clock);
  ASSERT_TRUE(scheduler.add(1, fast.job()).ok());
  ASSERT_TRUE(scheduler.add(10, slow.job()).ok());
  scheduler.start();
  ASSERT_EQ(clock.nextDeadline(0), at(2001'000ms));
  EXPECT_EQ(clock.set(at(2001'000ms)), at(2002'000ms));
  EXPECT_TRUE(fast.await(1, 0));

  // Added while running: due as if the scheduler had started now.
  Runs late;
  const uint64_t waits = clock.waits();
  ASSERT_TRUE(scheduler.add(3, late.job()).ok());
  EXPECT_EQ(clock.nextDeadline(waits), at(2002'000ms));
  EXPECT_EQ(clock.set(at(2002'000ms)), at(2003'000ms));
  EXPECT_EQ(clock.set(at(2004'000ms)), at(2005'000ms));
  EXPECT_TRUE(late.await(1, 0));
  EXPECT_EQ(clock.set(at(2010'000ms)), at(2011'000ms));
  EXPECT_TRUE(slow.await(1, 0));
  EXPECT_TRUE(fast.await(4, 0));
  EXPECT_TRUE(late.await(2, 0));
}

TEST(IntervalScheduler, RunsOverlapAndStopDoesNotWaitForThem) {
  FakeClock clock(at(3000'000ms));
  Runs runs;
  runs.hold();
  IntervalScheduler scheduler(clock);
  ASSERT_TRUE(scheduler.add(1, runs.job()).ok());
  scheduler.start();
  clock.nextDeadline(0);
  clock.set(at(3001'000ms));
  clock.set(at(3002'000ms));
  ASSERT_TRUE(runs.await(2, 2));  // the second started while the first was still going

  scheduler.stop();  // would wait out the held runs if it waited for runs in flight
  EXPECT_FALSE(scheduler.running());
  EXPECT_TRUE(runs.await(2, 2));

  // No run starts after stop: nothing waits on the clock any more.
  const uint64_t waits = clock.waits();
  clock.move(at(3100'000ms));
  EXPECT_EQ(clock.waits(), waits);
  EXPECT_EQ(runs.started(), 2);
  runs.release();
  EXPECT_TRUE(runs.await(2, 0));
}

// With every run thread busy, a due run waits for one, and no second run of its job joins it;
// a stop drops the waiting run.
TEST(IntervalScheduler, ARunWaitingForAThreadIsQueuedOnceAndDroppedByStop) {
  const std::pair<bool, int> cases[] = {{false, 2}, {true, 1}};  // stop before release; runs
  for (const auto& [stopFirst, started] : cases) {
    FakeClock clock(at(5000'000ms));
    Runs runs;
    runs.hold();
    IntervalScheduler scheduler(clock, 1);
    ASSERT_TRUE(scheduler.add(1, runs.job()).ok());
    scheduler.start();
    clock.nextDeadline(0);
    clock.set(at(5001'000ms));
    ASSERT_TRUE(runs.await(1, 1));
    clock.set(at(5002'000ms));  // waits for the thread
    clock.set(at(5003'000ms));  // finds a run already waiting
    if (stopFirst) scheduler.stop();
    runs.release();
    EXPECT_TRUE(runs.await(started, 0)) << "stop first: " << stopFirst;
    scheduler.stop();
    EXPECT_EQ(runs.started(), started) << "stop first: " << stopFirst;
  }
}

TEST(IntervalScheduler, StartAndStopAreIdempotentAndRestartCountsAfresh) {
  FakeClock clock(at(4000'200ms));
  Runs runs;
  IntervalScheduler scheduler(clock);
  scheduler.stop();  // stopping a stopped scheduler does nothing
  ASSERT_TRUE(scheduler.add(5, runs.job()).ok());
  scheduler.start();
  ASSERT_EQ(clock.nextDeadline(0), at(4005'000ms));
  clock.set(at(4002'600ms));
  scheduler.start();  // keeps the running timer and its due time
  EXPECT_TRUE(scheduler.running());
  EXPECT_EQ(clock.set(at(4005'000ms)), at(4010'000ms));
  EXPECT_TRUE(runs.await(1, 0));

  scheduler.stop();
  scheduler.stop();
  EXPECT_FALSE(scheduler.running());
  clock.move(at(4007'500ms));
  const uint64_t waits = clock.waits();
  scheduler.start();
  EXPECT_EQ(clock.nextDeadline(waits), at(4012'000ms));
  EXPECT_EQ(clock.set(at(4012'000ms)), at(4017'000ms));
  EXPECT_TRUE(runs.await(2, 0));
}

TEST(IntervalScheduler, RunsOnTheSystemClock) {
  // Shared with the runs, which may outlive this test by a moment.
  struct Ran {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
  };
  auto ran = std::make_shared<Ran>();
  IntervalScheduler scheduler;
  ASSERT_TRUE(scheduler
                  .add(1,
                       [ran] {
                         std::lock_guard guard(ran->mutex);
                         ++ran->count;
                         ran->changed.notify_all();
                       })
                  .ok());
  scheduler.start();
  std::unique_lock guard(ran->mutex);
  EXPECT_TRUE(ran->changed.wait_for(guard, kPatience, [&] { return ran->count > 0; }));
}  // the scheduler is destroyed while running

}  // namespace
}  // namespace corvane
