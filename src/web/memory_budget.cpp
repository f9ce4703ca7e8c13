#include "web/memory_budget.h"

#include <algorithm>
#include <utility>

namespace corvane::web {

namespace {

// Shares that differ by less than this count as alike: feed fragments, say, are all about 1 MiB,
// and of those the one that waits longest is the one to close.
constexpr size_t kHeldGrain = size_t{64} * 1024;
// Additions up to this size (a request of a new visitor, say) never wait for closed connections.
constexpr size_t kSmallAddition = size_t{16} * 1024;

std::string sizeText(size_t bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string((bytes + 1023) / 1024) + " KiB";
}

}  // namespace

bool MemoryBudget::Larger::operator()(const MemoryAccount* a, const MemoryAccount* b) const {
  const size_t heldA = a->held_ / kHeldGrain;
  const size_t heldB = b->held_ / kHeldGrain;
  if (heldA != heldB) return heldA > heldB;
  if (a->changed_ != b->changed_) return a->changed_ < b->changed_;
  return a < b;
}

size_t MemoryBudget::held() const {
  MutexLock guard(mutex_);
  return held_;
}

bool MemoryBudget::add(MemoryAccount& account, size_t bytes) {
  MutexLock guard(mutex_);
  if (account.closed_) return false;
  const size_t drawn = std::min(bytes, account.reserved_);
  account.reserved_ -= drawn;
  bytes -= drawn;
  if (bytes == 0) {
    touch(account);
    return true;
  }
  // What accounts already closed hold is on its way back, so it makes no room to close another.
  // Of the shares, those unchanged for a while go first: the others are being served.
  while (limit_ != 0 && held_ - closing_ + bytes > limit_) {
    MemoryAccount* largest = largestClosable(account, kHeldGrain, true);
    if (largest == nullptr) largest = largestClosable(account, 0, false);
    if (largest == nullptr ||
        (account.held_ + bytes) / kHeldGrain > largest->held_ / kHeldGrain) {
      close(account, account.held_ + bytes);
      return false;
    }
    close(*largest, largest->held_);
  }
  // Until the connections closed let go, what they hold is still there: past twice the limit, a
  // large addition closes its own connection rather than wait for them.
  if (limit_ != 0 && bytes > kSmallAddition && held_ + bytes > 2 * limit_) {
    close(account, account.held_ + bytes);
    return false;
  }
  count(account, bytes);
  return true;
}

Reservation MemoryBudget::reserve(MemoryAccount& account, size_t bytes) {
  MutexLock guard(mutex_);
  if (account.closed_) return Reservation::Closed;
  // More than the whole budget is granted only to a front that holds nothing else.
  const size_t wanted = std::min(bytes, limit_);
  // Room is made of large stale shares only: whoever is being served keeps what it holds.
  while (limit_ != 0 && held_ - closing_ + wanted > limit_) {
    MemoryAccount* stale = largestClosable(account, kHeldGrain, true);
    if (stale == nullptr) return Reservation::Waiting;
    close(*stale, stale->held_);
  }
  // Until the connections closed let go, what they hold is still there.
  if (limit_ != 0 && held_ + wanted > 2 * limit_) return Reservation::Waiting;
  if (limit_ != 0 && bytes > limit_ && held_ != 0) return Reservation::Waiting;
  count(account, bytes);
  account.reserved_ += bytes;
  return Reservation::Granted;
}

void MemoryBudget::release(MemoryAccount& account, size_t bytes) {
  MutexLock guard(mutex_);
  uncount(account, std::min(bytes, account.held_ - account.reserved_));
}

void MemoryBudget::releaseReserved(MemoryAccount& account, size_t bytes) {
  MutexLock guard(mutex_);
  bytes = std::min(bytes, account.reserved_);
  account.reserved_ -= bytes;
  uncount(account, bytes);
}

void MemoryBudget::touch(MemoryAccount& account) {
  if (account.closed_ || account.held_ == 0) return;
  open_.erase(&account);
  stamp(account);
  open_.insert(&account);
}

void MemoryBudget::count(MemoryAccount& account, size_t bytes) {
  open_.erase(&account);
  // A share's age runs from its start and from each send that moved it (touch), not from what
  // the client adds to it: a client that sends without end keeps no share fresh.
  const bool begins = account.held_ == 0;
  account.held_ += bytes;
  account.changed_ = ++changes_;
  if (begins) account.changedAt_ = Clock::now();
  if (account.held_ > 0) open_.insert(&account);
  held_ += bytes;
}

void MemoryBudget::uncount(MemoryAccount& account, size_t bytes) {
  if (bytes == 0) return;
  held_ -= bytes;
  if (account.closed_) {
    closing_ -= bytes;
    account.held_ -= bytes;
    return;
  }
  open_.erase(&account);
  account.held_ -= bytes;
  stamp(account);
  if (account.held_ > 0) open_.insert(&account);
}

void MemoryBudget::stamp(MemoryAccount& account) {
  account.changed_ = ++changes_;
  account.changedAt_ = Clock::now();
}

MemoryAccount* MemoryBudget::largestClosable(const MemoryAccount& except, size_t least,
                                             bool staleOnly) const {
  const Clock::time_point staleBefore = Clock::now() - staleAfter_;
  for (MemoryAccount* account : open_) {
    if (account->held_ < least) return nullptr;
    if (account == &except || account->reserved_ != 0) continue;
    if (!staleOnly || account->changedAt_ <= staleBefore) return account;
  }
  return nullptr;
}

void MemoryBudget::close(MemoryAccount& account, size_t holding) {
  open_.erase(&account);
  account.closed_ = true;
  closing_ += account.held_;
  closedLog_.print("http: closed the connection of " + account.owner_ + ", which held " +
                   sizeText(holding) + ", the most of any, as the web front reached its memory "
                   "budget of " + sizeText(limit_));
  if (account.close_) account.close_();
}

MemoryAccount::MemoryAccount(MemoryBudget* budget, std::string owner, std::function<void()> close)
    : budget_(budget), owner_(std::move(owner)), close_(std::move(close)) {}

MemoryAccount::~MemoryAccount() {
  if (budget_ == nullptr) return;
  budget_->releaseReserved(*this, SIZE_MAX);
  budget_->release(*this, SIZE_MAX);
}

bool MemoryAccount::add(size_t bytes) {
  if (budget_ == nullptr) return !closed_;
  return budget_->add(*this, bytes);
}

void MemoryAccount::release(size_t bytes) {
  if (budget_ != nullptr) budget_->release(*this, bytes);
}

Reservation MemoryAccount::reserve(size_t bytes) {
  if (budget_ == nullptr) return closed_ ? Reservation::Closed : Reservation::Granted;
  return budget_->reserve(*this, bytes);
}

void MemoryAccount::releaseReserved(size_t bytes) {
  if (budget_ != nullptr) budget_->releaseReserved(*this, bytes);
}

size_t MemoryAccount::reserved() const {
  if (budget_ == nullptr) return 0;
  MutexLock guard(budget_->mutex_);
  return reserved_;
}

void MemoryAccount::progressed() {
  if (budget_ == nullptr) return;
  MutexLock guard(budget_->mutex_);
  budget_->touch(*this);
}

}  // namespace corvane::web
