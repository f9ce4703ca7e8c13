#pragma once
// The memory clients make the web front hold, bounded for all connections together: the request
// bytes read and not yet parsed, the replies waiting for a client to take them, the WebSocket
// messages being joined. Each connection keeps its share in an account; when an addition would
// take the total past the budget, the connection that holds the most is closed first, so that a
// crowd of clients that send without end or never read costs the front its budget and no more.
// Shares that have not moved toward their client for a while (a client that stopped reading, or
// one still sending the same request or message) are closed first.
// What the front makes at its own pace (a feed's next message) is not made past the budget: it
// reserves its room first and waits for it, so a client that reads at a normal pace is never
// closed because others filled the budget.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "common/mutex.h"
#include "web/limit_log.h"

namespace corvane::web {

class MemoryAccount;

// What a reservation got: its room, none yet (to be asked again), or none as the account was
// closed.
enum class Reservation { Granted, Waiting, Closed };

class MemoryBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // A share that no send has moved for this long since it began belongs to a client that stopped
  // taking its reply, or that is still sending one request or message (what a visitor sends is
  // small and quick): such shares are closed first to make room; those that moved lately are
  // being served.
  static constexpr std::chrono::milliseconds kStaleAfter{5000};

  // At most `limit` bytes held by all accounts together; 0 for no limit.
  explicit MemoryBudget(size_t limit, std::chrono::milliseconds staleAfter = kStaleAfter)
      : limit_(limit), staleAfter_(staleAfter) {}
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
  Reservation reserve(MemoryAccount& account, size_t bytes);
  void release(MemoryAccount& account, size_t bytes);
  void releaseReserved(MemoryAccount& account, size_t bytes);
  void touch(MemoryAccount& account) REQUIRES(mutex_);
  void count(MemoryAccount& account, size_t bytes) REQUIRES(mutex_);
  void uncount(MemoryAccount& account, size_t bytes) REQUIRES(mutex_);
  void stamp(MemoryAccount& account) REQUIRES(mutex_);
  // Of the accounts that hold `least` or more (and, when `staleOnly`, whose share has not
  // changed for staleAfter_), the one that holds the most; never `except`, nor one holding a
  // reservation: that is a message being made, at the front's own pace.
  MemoryAccount* largestClosable(const MemoryAccount& except, size_t least, bool staleOnly) const
      REQUIRES(mutex_);
  void close(MemoryAccount& account, size_t holding) REQUIRES(mutex_);

  const size_t limit_;
  const std::chrono::milliseconds staleAfter_;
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
  // then hold the most (by 64 KiB or more) of the stale shares of 64 KiB or more
  // (MemoryBudget::kStaleAfter), or of all when there is none: then nothing is counted, the account is closed, and the answer
  // is false. The same when the accounts closed and not yet gone still hold so much
  // that the total would pass twice the limit, for an addition of more than 16 KiB. False also
  // once the account has been closed. What the account has reserved is drawn on first.
  [[nodiscard]] bool add(size_t bytes);
  // Counts `bytes` fewer (of what was added).
  void release(size_t bytes);

  // Reserves `bytes` more for something about to be made, to be drawn on by the additions
  // that follow. Granted when the budget has room for it, after closing (largest first) stale
  // shares of 64 KiB or more; never closes this account or a fresh share: Waiting then, to
  // ask again. More than the whole limit is granted once nothing else is held.
  [[nodiscard]] Reservation reserve(size_t bytes);
  // Gives back `bytes` of what is reserved and not drawn on.
  void releaseReserved(size_t bytes);
  // What is reserved and not drawn on.
  [[nodiscard]] size_t reserved() const;
  // Notes that the client took bytes: its share is not stale.
  void progressed();

  // Whether the budget chose this account to be closed.
  [[nodiscard]] bool closed() const { return closed_; }

 private:
  friend class MemoryBudget;
  MemoryBudget* budget_;
  const std::string owner_;  // the client, as the log line names it
  std::function<void()> close_;
  // Under the budget's lock, which the analysis cannot tie to the account: not annotated.
  size_t held_ = 0;      // reserved_ included
  size_t reserved_ = 0;  // reserved and not yet drawn on
  uint64_t changed_ = 0;
  MemoryBudget::Clock::time_point changedAt_{};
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
