#pragma once
// A fixed number of threads for work that blocks (reading the history file, a scheduled run, a
// delivery to a channel), so that no event loop or timer waits on it. Work waits its turn in the
// order it was handed over; the destructor waits for all of it.

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>

namespace corvane {

class WorkerPool {
 public:
  explicit WorkerPool(size_t threads) : pool_(threads) {}
  ~WorkerPool() { pool_.join(); }  // work handed over finishes first
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `work` on one of the pool's threads; returns at once.
  template <class Work>
  void post(Work work) {
    boost::asio::post(pool_, std::move(work));
  }

  // Where timers and other I/O objects whose handlers run on the pool are made.
  boost::asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

  // Waits for every piece of work handed over so far, and for the handlers of I/O objects on the
  // pool, once none is left pending. The pool takes no work afterwards.
  void join() { pool_.join(); }

  // Runs `work` on one of the pool's threads and gives its result to the awaiting coroutine on
  // that coroutine's own executor.
  template <class Work>
  boost::asio::awaitable<std::invoke_result_t<Work&>> run(Work work) {
    namespace asio = boost::asio;
    using Value = std::invoke_result_t<Work&>;
    using Signature = std::conditional_t<std::is_void_v<Value>, void(), void(Value)>;
    return asio::async_initiate<const asio::use_awaitable_t<>, Signature>(
        [this](auto handler, Work work) {
          asio::post(pool_, [work = std::move(work), handler = std::move(handler)]() mutable {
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
  boost::asio::thread_pool pool_;
};

}  // namespace corvane
