#pragma once
// Reading a "list" answer. Servers word it in one of three forms, tried in this order:
//   vanilla since 1.13 (and every server built on it):
//     "There are 2 of a max of 20 players online: a, b"
//   vanilla up to 1.12, and Bukkit's own list command:
//     "There are 2/20 players online:" and the names after it, on the next line or right after
//   EssentialsX, which replaces the command on Bukkit-family servers:
//     "§6There are §c2§6 out of maximum §c20§6 players online." and one line per group,
//     "§6Default§r: a§f, b§f"
// Names keep their exact text (colour codes aside); no names read gives one empty name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rcon/events.h"

namespace corvane::rcon {

// The first form that reads the answer; none when no form finds the two counts.
std::optional<PlayerData> readListAnswer(std::string_view answer);

// Each form alone.
std::optional<PlayerData> readVanillaList(std::string_view answer);
std::optional<PlayerData> readLegacyList(std::string_view answer);
std::optional<PlayerData> readEssentialsList(std::string_view answer);

// Shared by the forms: a decimal count, none beyond the signed 64-bit range of the stored
// columns (an answer with such a count is unreadable); and a name text split at every ", " (k
// separators give k + 1 names, empty ones included).
std::optional<int64_t> readCount(std::string_view digits);
std::vector<std::string> splitNames(std::string_view text);

}  // namespace corvane::rcon
