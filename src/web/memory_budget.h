#pragma once
// The memory clients make the web front hold, bounded for all connections together: the request
// bytes read and not yet parsed, the replies waiting for a client to take them, the WebSocket
// messages being joined. Each connection keeps its share in an account; when an addition would
// take the total past the budget, the connection that holds the most is closed first, so that a
// crowd of clients that send without end or never read costs the front its budget and no more.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "common/mutex.h"
#include "web/limit_log.h"

namespace corvane::web {

class MemoryAccount;

class MemoryBudget {
 public:
  // At most `limit` bytes held by all accounts together; 0 for no limit.
  explicit MemoryBudget(size_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  [[nodiscard]] size_t limit() const { return limit_; }
  // What all accounts hold now.
  [[nodiscard]] size_t held() const;

 private:
  friend class MemoryAccount;
  // Orders the accounts that may be closed: the largest first (in steps of 64 KiB), and of
  // alike ones the one whose share has not changed for longest (a client that stopped reading
  // rather than one being served).
  struct Larger {
    bool operator()(const MemoryAccount* a, const MemoryAccount* b) const;
  };

  bool add(MemoryAccount& account, size_t bytes);
  void release(MemoryAccount& account, size_t bytes);
  void close(MemoryAccount& account, size_t holding) REQUIRES(mutex_);

  const size_t limit_;
  mutable Mutex mutex_;
  size_t held_ GUARDED_BY(mutex_) = 0;
  size_t closing_ GUARDED_BY(mutex_) = 0;  // held by accounts closed and not yet gone
  uint64_t changes_ GUARDED_BY(mutex_) = 0;
  std::set<MemoryAccount*, Larger> open_ GUARDED_BY(mutex_);
  LimitLog closedLog_;
};

// One connection's share of a budget. `close` is called, on any thread and under the budget's
// lock (so it must only flag the connection and wake its thread), when another connection's
// addition has chosen this one to be closed.
class MemoryAccount {
 public:
  // With no budget, nothing is counted and every addition succeeds.
  MemoryAccount(MemoryBudget* budget, std::string owner, std::function<void()> close);
  ~MemoryAccount();
  MemoryAccount(const MemoryAccount&) = delete;
  MemoryAccount& operator=(const MemoryAccount&) = delete;

  // Counts `bytes` more, unless that would take the budget past its limit and this account would
  // then hold the most (by 64 KiB or more): then nothing is counted, the account is closed, and the answer is false.
  // The same when the accounts closed and not yet gone still hold so much that the total would
  // pass twice the limit, for an addition of more than 16 KiB. False also once the account has
  // been closed.
  [[nodiscard]] bool add(size_t bytes);
  // Counts `bytes` fewer (of what was added).
  void release(size_t bytes);

  // Whether the budget chose this account to be closed.
  [[nodiscard]] bool closed() const { return closed_; }

 private:
  friend class MemoryBudget;
  MemoryBudget* budget_;
  const std::string owner_;  // the client, as the log line names it
  std::function<void()> close_;
  // Under the budget's lock, which the analysis cannot tie to the account: not annotated.
  size_t held_ = 0;
  uint64_t changed_ = 0;
  std::atomic<bool> closed_ = false;
};

// Holds `bytes` of an account for a scope: added on construction (see held()), released when
// it ends.
class HeldBytes {
 public:
  HeldBytes(MemoryAccount& account, size_t bytes)
      : account_(account), granted_(account.add(bytes)), bytes_(granted_ ? bytes : 0) {}
  ~HeldBytes() { account_.release(bytes_); }
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  // Whether the budget granted the bytes; when not, the connection is to end.
  [[nodiscard]] bool granted() const { return granted_; }

 private:
  MemoryAccount& account_;
  bool granted_;
  size_t bytes_;
};

}  // namespace corvane::web
