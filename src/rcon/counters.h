#pragma once
// What the game-server link has done since the start: plain atomics that a poller counts into
// and that anyone may read without a lock. Main owns the process's one set and lends it to the
// poller and to the metrics.

#include <array>
#include <atomic>
#include <cstdint>

#include "rcon/connection.h"

namespace corvane::rcon {

struct RconCounters {
  std::atomic<uint64_t> connectsSucceeded{0};
  // Failed attempts, by ConnectFailure.
  std::array<std::atomic<uint64_t>, static_cast<size_t>(ConnectFailure::Other) + 1>
      connectsFailed{};
  // Commands that failed, and answers that lacked what the poll reads: each execution error.
  std::atomic<uint64_t> commandErrors{0};

  void countConnect(bool succeeded, ConnectFailure why) {
    (succeeded ? connectsSucceeded : connectsFailed[static_cast<size_t>(why)])
        .fetch_add(1, std::memory_order_relaxed);
  }
  void countCommandError() { commandErrors.fetch_add(1, std::memory_order_relaxed); }
};

}  // namespace corvane::rcon
