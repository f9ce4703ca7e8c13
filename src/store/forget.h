#pragma once
// Forgetting players: one player's name taken out of every stored row and session at once
// (`corvane forget NAME`), or every name older than privacy.forgetAfterDays, hourly. The counts
// stay: a row keeps its online_player, the rollups are untouched. Once a name is forgotten, the
// file is rewritten (VACUUM) and its write-ahead log emptied, so that no page of data/history.db
// or data/history.db-wal still holds it.

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "store/history_store.h"

namespace corvane::store {

struct Forgotten {
  int64_t rows = 0;      // rows whose player list held the name
  int64_t sessions = 0;  // its session rows, deleted
  int64_t incidents = 0;  // incidents whose list of who was on held the name
};

// Takes `name` (exactly as stored) out of every row of `data` and of `incidents` and deletes its
// sessions, in one
// transaction; then, when anything went, rewrites the file.
Result<Forgotten> forgetPlayer(Database& db, std::string_view name);

// Empties the player lists of the rows before the storage time text `before` and deletes the
// sessions whose last sample lies before it, in one transaction; then, when anything went,
// rewrites the file.
Result<Forgotten> forgetNamesBefore(Database& db, std::string_view before);

// One run at the local time now for privacy.forgetAfterDays `days`: logs "[INFO] Forgot the
// player names of N samples and M sessions older than TIME (privacy.forgetAfterDays: D)" when
// any went, or the failure as "[ERROR] Cannot forget old player names: <error>". Nothing happens
// for 0.
void runForgetting(Database& db, int64_t days);

}  // namespace corvane::store
