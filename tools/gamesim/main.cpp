// gamesim: a simulated game server that speaks Source RCON, for the demo and for tests.

#include <fstream>
#include <iostream>
#include <string>

#include "common/numbers.h"
#include "server.h"

namespace {

using corvane::parseNumber;
using corvane::parseNumberFrom;

const char kUsage[] = R"(usage: gamesim [options]
  --host HOST         address to listen on (default 127.0.0.1)
  --port N            port to listen on, 0 for any free one (default 25575)
  --password TEXT     the RCON password (default corvane-demo)
  --seed N            seed of the simulated world (default 1)
  --max-players N     player capacity (default 20)
  --speed X           simulated seconds per real second (default 1)
  --kind KIND         the kind of server to play: paper (the default), purpur, spigot,
                      vanilla, vanilla-legacy, fabric, forge, neoforge or essentials
  --players FILE      the players online at the start, one name a line (UTF-8)
  --tps NUMBER        answer with this TPS (for "tps", all three averages as this number text)
  --refuse-login      refuse every login
  --silent            accept connections but never answer
  --drop-after N      close each connection after N commands
  --split             write every answer in several pieces
  --delay MS          answer each command MS milliseconds late
Control lines on standard input, each answered "ok LINE" or "error LINE" on standard output:
  tps NUMBER | tps auto, kind KIND, silent on|off, refuse-login on|off, split on|off,
  drop-after N, delay MS, kick (close every connection), down (stop listening, close every
  connection), up
)";

int usageError(const std::string& message) {
  std::cerr << "gamesim: " << message << "\n" << kUsage;
  return 2;
}

}  // namespace

// One flat branch per option of the usage above.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
int main(int argc, char** argv) {
  gamesim::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    auto value = [&]() -> const char* { return argv[++i]; };
    if (arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--refuse-login") {
      options.behaviour.refuseLogin = true;
    } else if (arg == "--silent") {
      options.behaviour.silent = true;
    } else if (arg == "--split") {
      options.behaviour.split = true;
    } else if (!hasValue) {
      return usageError(arg == "--host" || arg == "--port" || arg == "--password" ||
                                arg == "--seed" || arg == "--max-players" || arg == "--speed" ||
                                arg == "--tps" || arg == "--drop-after" || arg == "--kind" ||
                                arg == "--delay" || arg == "--players"
                            ? arg + " needs a value"
                            : "unknown option " + arg);
    } else if (arg == "--host") {
      options.host = value();
    } else if (arg == "--password") {
      options.password = value();
    } else if (arg == "--port") {
      const auto port = parseNumber<uint16_t>(value());
      if (!port) return usageError("invalid --port");
      options.port = *port;
    } else if (arg == "--seed") {
      const auto seed = parseNumber<uint64_t>(value());
      if (!seed) return usageError("invalid --seed");
      options.seed = *seed;
    } else if (arg == "--max-players") {
      const auto maxPlayers = parseNumberFrom(value(), 0);
      if (!maxPlayers) return usageError("invalid --max-players");
      options.maxPlayers = *maxPlayers;
    } else if (arg == "--speed") {
      const auto speed = parseNumberFrom(value(), 0.0);
      if (!speed) return usageError("invalid --speed");
      options.speed = *speed;
    } else if (arg == "--tps") {
      options.tps = value();
      if (!gamesim::isTpsNumber(*options.tps)) return usageError("invalid --tps");
    } else if (arg == "--kind") {
      const auto kind = gamesim::kindNamed(value());
      if (!kind) return usageError("invalid --kind");
      options.behaviour.kind = *kind;
    } else if (arg == "--players") {
      std::ifstream file(value());
      if (!file) return usageError("cannot read --players");
      options.players.emplace();
      for (std::string name; std::getline(file, name);) options.players->push_back(name);
    } else if (arg == "--delay") {
      const auto ms = parseNumberFrom(value(), 0);
      if (!ms) return usageError("invalid --delay");
      options.behaviour.delay = std::chrono::milliseconds(*ms);
    } else if (arg == "--drop-after") {
      const auto dropAfter = parseNumberFrom(value(), 0);
      if (!dropAfter) return usageError("invalid --drop-after");
      options.behaviour.dropAfter = *dropAfter;
    } else {
      return usageError("unknown option " + arg);
    }
  }
  return gamesim::Server(std::move(options)).run();
}
