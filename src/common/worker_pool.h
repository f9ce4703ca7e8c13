#pragma once
// A bounded number of threads for work that blocks (reading the history file, a scheduled run, a
// delivery to a channel), so that no event loop or timer waits on it. Work waits its turn in the
// order it was handed over; the destructor waits for all of it. A thread starts only when work
// finds every started one busy, so a pool that is seldom asked for much holds few threads (each
// costs its stack and the allocator's cache for it).

#include <algorithm>
#include <atomic>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace corvane {

class WorkerPool {
 public:
  using Executor = boost::asio::io_context::executor_type;

  // At most `threads` threads (at least one).
  explicit WorkerPool(size_t threads) : most_(std::max<size_t>(threads, 1)) {}
  ~WorkerPool() { join(); }  // work handed over finishes first
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `work` on one of the pool's threads; returns at once.
  template <class Work>
  void post(Work work) {
    hand(std::move(work));
  }

  // Where timers and other I/O objects whose handlers run on the pool are made. Their handlers
  // reach the pool without being handed over, so every thread starts here.
  Executor executor() {
    startThreads(most_);
    return io_.get_executor();
  }

  // Waits for every piece of work handed over so far, and for the handlers of I/O objects on the
  // pool, once none is left pending. The pool takes no work afterwards.
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard guard(mutex_);
      joined_ = true;
      threads.swap(threads_);
    }
    idle_.reset();
    for (std::thread& thread : threads) thread.join();
  }

  // Runs `work` on one of the pool's threads and gives its result to the awaiting coroutine on
  // that coroutine's own executor.
  template <class Work>
  boost::asio::awaitable<std::invoke_result_t<Work&>> run(Work work) {
    namespace asio = boost::asio;
    using Value = std::invoke_result_t<Work&>;
    using Signature = std::conditional_t<std::is_void_v<Value>, void(), void(Value)>;
    return asio::async_initiate<const asio::use_awaitable_t<>, Signature>(
        [this](auto handler, Work work) {
          this->hand([work = std::move(work), handler = std::move(handler)]() mutable {
            const auto home = asio::get_associated_executor(handler);
            if constexpr (std::is_void_v<Value>) {
              work();
              asio::dispatch(home, std::move(handler));
            } else {
              asio::dispatch(home, [handler = std::move(handler), value = work()]() mutable {
                std::move(handler)(std::move(value));
              });
            }
          });
        },
        asio::use_awaitable, std::move(work));
  }

 private:
  // Queues `work`, first starting a thread when every started one has work already.
  template <class Work>
  void hand(Work work) {
    startThreads(busy_.fetch_add(1) + 1);
    boost::asio::post(io_, [this, work = std::move(work)]() mutable {
      work();
      busy_.fetch_sub(1);
    });
  }
  // Starts threads until there are `wanted` (within the bound), unless the pool has joined.
  void startThreads(size_t wanted) {
    std::lock_guard guard(mutex_);
    while (!joined_ && threads_.size() < std::min(wanted, most_)) {
      threads_.emplace_back([this] { io_.run(); });
    }
  }

  const size_t most_;
  boost::asio::io_context io_;
  // Keeps the threads waiting for work until the pool joins.
  std::optional<boost::asio::executor_work_guard<Executor>> idle_{io_.get_executor()};
  std::atomic<size_t> busy_{0};  // work handed over and not yet done
  std::mutex mutex_;             // guards threads_ and joined_
  std::vector<std::thread> threads_;
  bool joined_ = false;
};

}  // namespace corvane
