#include "web/memory_budget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"

namespace corvane::web {
namespace {

// Sizes in the tables are in units of 64 KiB, the steps in which shares are told apart.
constexpr size_t kUnit = size_t{64} * 1024;

constexpr auto kNoneStale = std::chrono::hours(1);
constexpr auto kAllStale = std::chrono::milliseconds(0);

// Accounts named by letter on one budget, each noting when the budget closes it. Unless told,
// every share counts as stale, as those of clients that stopped reading.
class Accounts {
 public:
  explicit Accounts(size_t limit, std::chrono::milliseconds staleAfter = kAllStale)
      : budget_(limit, staleAfter) {
    log::setSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~Accounts() { log::setSink({}); }

  MemoryAccount& operator[](char name) {
    auto& slot = accounts_[name];
    if (!slot) {
      slot = std::make_unique<MemoryAccount>(&budget_, std::string(1, name),
                                             [this, name] { closed_ += name; });
    }
    return *slot;
  }
  void drop(char name) { accounts_.erase(name); }

  MemoryBudget& budget() { return budget_; }
  const std::string& closed() const { return closed_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::string closed_;
  std::vector<std::string> lines_;
  MemoryBudget budget_;
  std::map<char, std::unique_ptr<MemoryAccount>> accounts_;
};

TEST(MemoryBudgetTest, PastTheLimitTheLargestHolderIsClosedFirst) {
  struct Step {
    char account;
    size_t bytes;
    bool granted;
    const char* closedSoFar;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"within the limit nothing is closed", {{'a', 40, true, ""}, {'b', 60, true, ""}}},
      {"another holds the most: it is closed and the addition granted",
       {{'a', 60, true, ""}, {'b', 30, true, ""}, {'b', 20, true, "a"}}},
      {"the one adding would hold the most: it is closed, nothing counted",
       {{'a', 30, true, ""}, {'b', 30, true, ""}, {'b', 50, false, "b"}, {'b', 1, false, "b"}}},
      {"what a closed one holds makes no room to close another",
       {{'a', 60, true, ""}, {'b', 20, true, ""}, {'c', 30, true, "a"}, {'c', 30, true, "a"}}},
      {"of equal holders the one unchanged for longest goes",
       {{'a', 45, true, ""}, {'b', 45, true, ""}, {'c', 10, true, ""}, {'c', 1, true, "a"}}},
      {"of equal holders the one unchanged for longest goes, whatever its name",
       {{'b', 45, true, ""},
        {'a', 40, true, ""},
        {'a', 5, true, ""},
        {'c', 10, true, ""},
        {'c', 1, true, "b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accounts accounts(100 * kUnit);
    for (const Step& step : c.steps) {
      EXPECT_EQ(accounts[step.account].add(step.bytes * kUnit), step.granted)
          << step.account << " + " << step.bytes;
      EXPECT_EQ(accounts.closed(), step.closedSoFar);
    }
    for (const char name : accounts.closed()) EXPECT_TRUE(accounts[name].closed());
  }
}

// Shares that changed lately belong to clients being served (a reply that moves, say): past
// the limit, the largest of the stale shares is closed first, a larger fresh one is kept.
TEST(MemoryBudgetTest, StaleSharesGoBeforeFreshOnes) {
  Accounts accounts(100 * kUnit, std::chrono::milliseconds(200));
  ASSERT_TRUE(accounts['a'].add(60 * kUnit));
  ASSERT_TRUE(accounts['b'].add(30 * kUnit));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  accounts['a'].progressed();
  EXPECT_TRUE(accounts['c'].add(20 * kUnit));
  EXPECT_EQ(accounts.closed(), "b");
  // A reservation closes no fresh share: it waits.
  EXPECT_EQ(accounts['d'].reserve(40 * kUnit), Reservation::Waiting);
  EXPECT_EQ(accounts.closed(), "b");
}

// A client that keeps sending (an unfinished header growing) keeps no share fresh: a reply's
// reservation closes it once no send has moved it for the stale time.
TEST(MemoryBudgetTest, SendingWithoutEndKeepsNoShareFresh) {
  Accounts accounts(100 * kUnit, std::chrono::milliseconds(200));
  ASSERT_TRUE(accounts['a'].add(40 * kUnit));
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_TRUE(accounts['a'].add(10 * kUnit));
  }
  EXPECT_EQ(accounts['b'].reserve(40 * kUnit), Reservation::Granted);
  EXPECT_EQ(accounts.closed(), "a");
}

TEST(MemoryBudgetTest, ReleasesAndEndsGiveTheBytesBack) {
  Accounts accounts(100 * kUnit);
  ASSERT_TRUE(accounts['a'].add(70 * kUnit));
  ASSERT_TRUE(accounts['b'].add(20 * kUnit));
  accounts['a'].release(50 * kUnit);
  EXPECT_EQ(accounts.budget().held(), 40 * kUnit);
  ASSERT_TRUE(accounts['c'].add(60 * kUnit));
  EXPECT_EQ(accounts.closed(), "");
  // A closed account's bytes count until it goes.
  ASSERT_TRUE(accounts['d'].add(30 * kUnit));
  EXPECT_EQ(accounts.closed(), "c");
  EXPECT_EQ(accounts.budget().held(), 130 * kUnit);
  accounts.drop('c');
  EXPECT_EQ(accounts.budget().held(), 70 * kUnit);
  ASSERT_EQ(accounts.lines().size(), 1u);
  EXPECT_THAT(accounts.lines()[0],
              ::testing::HasSubstr("http: closed the connection of c, which held 3840 KiB, the most of any, as the "
                  "web front reached its memory budget of 6400 KiB\n"));
}

// Connections closed but not yet gone still hold their bytes: past twice the limit a large
// addition closes its own connection, while a small one (a new visitor's request) still passes.
TEST(MemoryBudgetTest, WhatClosedOnesStillHoldBoundsLargeAdditions) {
  Accounts accounts(100 * kUnit);
  ASSERT_TRUE(accounts['a'].add(90 * kUnit));
  ASSERT_TRUE(accounts['b'].add(20 * kUnit));  // closes a
  ASSERT_TRUE(accounts['c'].add(70 * kUnit));
  EXPECT_FALSE(accounts['d'].add(60 * kUnit));  // closes c, then itself: 240 would be held
  EXPECT_EQ(accounts.closed(), "acd");
  EXPECT_TRUE(accounts['e'].add(1024));
  EXPECT_EQ(accounts.closed(), "acd");
}

// A reservation (a feed's next message) never closes its own connection and never one whose
// share is fresh: it waits in line, first come first, until the budget has room, closing only
// shares unchanged for a while.
TEST(MemoryBudgetTest, AReservationWaitsForRoomInsteadOfClosing) {
  struct Case {
    const char* name;
    std::chrono::milliseconds staleAfter;
    size_t reserved;  // what c, holding nothing, reserves once a and b hold 60 and 30
    Reservation answer;
    const char* closed;
  };
  const std::vector<Case> cases = {
      {"with room it is granted", kNoneStale, 10, Reservation::Granted, ""},
      {"fresh shares are kept: it waits", kNoneStale, 20, Reservation::Waiting, ""},
      {"the largest stale share goes first", kAllStale, 20, Reservation::Granted, "a"},
      {"as many stale shares as it takes", kAllStale, 95, Reservation::Granted, "ab"},
      {"more than the whole budget waits for the others to go", kAllStale, 101,
       Reservation::Waiting, "ab"},
  };
  // (Shares under 64 KiB, a keep-alive connection's buffer say, are never closed for it.)
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Accounts accounts(100 * kUnit, c.staleAfter);
    ASSERT_TRUE(accounts['a'].add(60 * kUnit));
    ASSERT_TRUE(accounts['b'].add(30 * kUnit));
    EXPECT_EQ(accounts['c'].reserve(c.reserved * kUnit), c.answer);
    EXPECT_EQ(accounts.closed(), c.closed);
    EXPECT_FALSE(accounts['c'].closed());
  }
}

// The case that closed whole-history readers: connections closed but not yet gone hold more
// than the limit. An addition past twice the limit closes its own connection; a reservation
// waits until they are gone.
TEST(MemoryBudgetTest, AReservationWaitsForClosedOnesToGo) {
  Accounts accounts(100 * kUnit);
  ASSERT_TRUE(accounts['a'].add(90 * kUnit));
  ASSERT_TRUE(accounts['b'].add(90 * kUnit));  // closes a
  ASSERT_TRUE(accounts['c'].add(15 * kUnit));  // closes b
  ASSERT_EQ(accounts.closed(), "ab");
  EXPECT_FALSE(accounts['d'].add(20 * kUnit));
  EXPECT_EQ(accounts.closed(), "abd");
  EXPECT_EQ(accounts['e'].reserve(20 * kUnit), Reservation::Waiting);
  EXPECT_EQ(accounts['e'].reserve(20 * kUnit), Reservation::Waiting);
  accounts.drop('a');
  EXPECT_EQ(accounts['e'].reserve(20 * kUnit), Reservation::Granted);
  EXPECT_EQ(accounts.closed(), "abd");
  // More than the whole budget: once the front holds nothing else.
  EXPECT_EQ(accounts['f'].reserve(150 * kUnit), Reservation::Waiting);
  for (const char name : {'b', 'c', 'd', 'e'}) accounts.drop(name);
  EXPECT_EQ(accounts['f'].reserve(150 * kUnit), Reservation::Granted);
}

// A share holding a reservation is a message being made at the front's own pace, however
// long ago it was granted: it is never the one closed.
TEST(MemoryBudgetTest, AReservationIsNeverClosedForOthers) {
  Accounts accounts(100 * kUnit);
  ASSERT_EQ(accounts['a'].reserve(60 * kUnit), Reservation::Granted);
  EXPECT_FALSE(accounts['c'].add(50 * kUnit));
  EXPECT_EQ(accounts['d'].reserve(50 * kUnit), Reservation::Waiting);
  EXPECT_EQ(accounts.closed(), "c");
}

// What is reserved is drawn on by the additions that follow, so a message counts once: while
// it is made, and while it waits to go out.
TEST(MemoryBudgetTest, AdditionsDrawOnWhatIsReserved) {
  Accounts accounts(100 * kUnit);
  ASSERT_EQ(accounts['a'].reserve(30 * kUnit), Reservation::Granted);
  ASSERT_TRUE(accounts['a'].add(20 * kUnit));
  EXPECT_EQ(accounts.budget().held(), 30 * kUnit);
  EXPECT_EQ(accounts['a'].reserved(), 10 * kUnit);
  ASSERT_TRUE(accounts['a'].add(15 * kUnit));
  EXPECT_EQ(accounts.budget().held(), 35 * kUnit);
  EXPECT_EQ(accounts['a'].reserved(), 0u);
  accounts['a'].release(35 * kUnit);
  EXPECT_EQ(accounts.budget().held(), 0u);
  ASSERT_EQ(accounts['a'].reserve(30 * kUnit), Reservation::Granted);
  accounts['a'].release(30 * kUnit);  // releases only what was added
  EXPECT_EQ(accounts.budget().held(), 30 * kUnit);
  accounts['a'].releaseReserved(30 * kUnit);
  EXPECT_EQ(accounts.budget().held(), 0u);
  ASSERT_EQ(accounts['a'].reserve(30 * kUnit), Reservation::Granted);
  accounts.drop('a');
  EXPECT_EQ(accounts.budget().held(), 0u);
}

TEST(MemoryBudgetTest, WithoutALimitNothingIsClosed) {
  Accounts accounts(0);
  EXPECT_TRUE(accounts['a'].add(size_t{1} << 40));
  EXPECT_TRUE(accounts['b'].add(size_t{1} << 40));
  EXPECT_EQ(accounts.closed(), "");
  EXPECT_EQ(accounts['c'].reserve(size_t{1} << 40), Reservation::Granted);
  MemoryAccount unbudgeted(nullptr, "x", [] {});
  EXPECT_TRUE(unbudgeted.add(size_t{1} << 50));
  EXPECT_EQ(unbudgeted.reserve(size_t{1} << 50), Reservation::Granted);
}

}  // namespace
}  // namespace corvane::web
