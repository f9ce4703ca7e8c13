#include "web/event_loop.h"

#include <pthread.h>

#include <chrono>
#include <csignal>

namespace corvane::web {

namespace {

// How often an event loop looks for connections whose limit has run out.
constexpr std::chrono::milliseconds kSweepInterval{250};

}  // namespace

void EventLoop::start() {
  thread_ = std::thread([this] {
    // A send to a client that reset its connection then fails with EPIPE rather than raising
    // the signal whose default action would end the process (sendfile(2) has no MSG_NOSIGNAL).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    io_.run();
  });
}

void EventLoop::stop() {
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

void EventLoop::add(Link& link) {
  CORVANE_DCHECK(loopThread_.onThread());
  link.loop_ = this;
  link.next_ = first_;
  if (first_ != nullptr) first_->prev_ = &link;
  first_ = &link;
  if (!sweeping_) scheduleSweep();
}

void EventLoop::remove(Link& link) {
  if (link.prev_ != nullptr) link.prev_->next_ = link.next_;
  if (link.next_ != nullptr) link.next_->prev_ = link.prev_;
  if (first_ == &link) first_ = link.next_;
  link.prev_ = link.next_ = nullptr;
}

void EventLoop::endAll() {
  CORVANE_DCHECK(loopThread_.onThread());
  ending_ = true;
  for (Link* link = first_; link != nullptr; link = link->next_) {
    error_code ignored;
    link->socket_.shutdown(tcp::socket::shutdown_both, ignored);
    link->socket_.cancel(ignored);
  }
}

void EventLoop::endOverBudget() {
  CORVANE_DCHECK(loopThread_.onThread());
  for (Link* link = first_; link != nullptr; link = link->next_) {
    if (link->memory_.closed()) link->endClosed();
  }
}

void EventLoop::scheduleSweep() {
  sweeping_ = true;
  sweep_.expires_after(kSweepInterval);
  sweep_.async_wait([this](const error_code& ec) {
    if (ec) return;
    const auto now = Link::Clock::now();
    for (Link* link = first_; link != nullptr; link = link->next_) {
      if (link->deadline_ <= now) {
        link->deadline_ = Link::Clock::time_point::max();
        link->expired_ = true;
        error_code ignored;
        link->socket_.cancel(ignored);
      }
    }
    sweeping_ = false;
    if (first_ != nullptr) scheduleSweep();
  });
}

}  // namespace corvane::web
