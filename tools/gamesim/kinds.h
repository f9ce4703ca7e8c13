#pragma once
// The kinds of game server the simulator plays, each answering "list" and the TPS commands in its
// own words, and every command it lacks with its own unknown-command reply:
//   paper           "tps", and "mspt" with the tick times of the last 5 s, 10 s and minute
//   purpur          "tps" with the average of the last 5 seconds first, and Paper's "mspt"
//   spigot          "tps" with a star for "above 20"; Bukkit's unknown-command reply
//   vanilla         "tick query" (1.20.3 and later)
//   vanilla-legacy  "list" in the old form and no TPS command at all (1.12 and earlier)
//   fabric          as vanilla, which it runs on
//   forge           "forge tps" (1.20.1, before "tick query")
//   neoforge        "neoforge tps"
//   essentials      Paper with EssentialsX, whose "list" names the players by group
// Vanilla's remote console joins the messages of one answer with nothing between them; a
// Bukkit-family server ends each with a line feed. Every kind splits a long answer into packets
// as its server does (splitAnswer).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "world.h"

namespace gamesim {

enum class Kind {
  Paper,
  Purpur,
  Spigot,
  Vanilla,
  VanillaLegacy,
  Fabric,
  Forge,
  NeoForge,
  Essentials
};

// The kind a name (as the option and the control line give it) stands for.
std::optional<Kind> kindNamed(std::string_view name);

// What a server of `kind` answers to `command` in the state of `world`.
std::string answer(Kind kind, const World& world, const std::string& command);

// What a server of `kind` answers to a packet of a type it does not know.
std::string unknownRequest(int32_t type);

// The packet bodies a server of `kind` sends an answer in. Vanilla (and every server built on it)
// cuts the answer every 4096 UTF-16 code units, a pair cut in two becoming "?" on both sides;
// Forge and NeoForge cut every 4096 bytes and decode each piece again, a character cut in two
// becoming U+FFFD. Forge sends no packet at all for an empty answer, the others one empty packet.
std::vector<std::string> splitAnswer(Kind kind, std::string_view answer);

}  // namespace gamesim
