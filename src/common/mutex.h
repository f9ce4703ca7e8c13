#pragma once
// The locks of the process, in the form clang's thread-safety analysis can follow
// (common/thread_annotations.h): libstdc++'s std::mutex and its guards carry no attributes.

#include <condition_variable>
#include <mutex>

#include "common/thread_annotations.h"

namespace corvane {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

  // Waits until `changed` is notified (or wakes spuriously): the lock, which the caller holds, is
  // let go meanwhile and held again on return. Callers wait in a loop on their condition.
  void wait(std::condition_variable& changed) REQUIRES(this) {
    std::unique_lock<std::mutex> held(mutex_, std::adopt_lock);
    changed.wait(held);
    (void)held.release();  // still the caller's
  }

 private:
  std::mutex mutex_;
};

// Holds `lock` (exclusively) for the scope, as std::lock_guard does.
template <class Lockable>
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Lockable& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~MutexLock() RELEASE() { lock_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Lockable& lock_;
};

// Holds `lock` shared for the scope, as std::shared_lock does.
template <class Lockable>
class SCOPED_CAPABILITY SharedMutexLock {
 public:
  explicit SharedMutexLock(Lockable& lock) ACQUIRE_SHARED(lock) : lock_(lock) {
    lock_.lock_shared();
  }
  ~SharedMutexLock() RELEASE() { lock_.unlock_shared(); }
  SharedMutexLock(const SharedMutexLock&) = delete;
  SharedMutexLock& operator=(const SharedMutexLock&) = delete;

 private:
  Lockable& lock_;
};

}  // namespace corvane
