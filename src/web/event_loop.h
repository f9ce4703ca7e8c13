#pragma once
// One event-loop thread of the HTTP listener: its own io_context, the connections dealt to it,
// and the sweep that ends those whose time limit has run out.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <memory>
#include <thread>

#include "common/check.h"
#include "web/file_body.h"
#include "web/http_dates.h"
#include "web/link.h"

namespace corvane::web {

// One event-loop thread with its own io_context, and the connections it serves, each watched
// for a deadline that has run out.
class EventLoop {
 public:
  EventLoop() : work_(asio::make_work_guard(io_)), sweep_(io_) {}

  asio::io_context& io() { return io_; }

  void start();
  void stop();

  // On this loop's thread only.
  void add(Link& link);
  void remove(Link& link);
  // Ends every connection of this loop: their operations fail, and each coroutine ends.
  void endAll();
  [[nodiscard]] bool ending() const { return ending_; }
  // Ends the connections of this loop that the memory budget chose to close.
  void endOverBudget();

  // Space for what a connection reads and for a small file, shared by the loop's connections,
  // none of which holds it across a wait; made at its first use, as many loops never serve a
  // file.
  static constexpr size_t kScratchBytes = FileBody::kSmallRange;
  char* scratch() {
    CORVANE_DCHECK(loopThread_.onThread());
    if (!scratch_) scratch_ = std::make_unique_for_overwrite<char[]>(kScratchBytes);
    return scratch_.get();
  }
  HttpDateClock& dates() {
    CORVANE_DCHECK(loopThread_.onThread());
    return dates_;
  }

 private:
  void scheduleSweep();

  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::steady_timer sweep_;
  std::thread thread_;
  ThreadChecker loopThread_;  // the thread of io_, once it has served anything
  Link* first_ = nullptr;
  bool sweeping_ = false;
  bool ending_ = false;
  std::unique_ptr<char[]> scratch_;
  HttpDateClock dates_;
};

}  // namespace corvane::web
