#include "kinds.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace gamesim {
namespace {

constexpr std::string_view kSection = "\u00a7";

std::string format(const char* pattern, double x) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, x);
  return text;
}

std::string format(const char* pattern, double x, double y) {
  char text[96];
  std::snprintf(text, sizeof text, pattern, x, y);
  return text;
}

// Two decimals, trailing zeros dropped down to one: 20.0, 19.98, 12.5 (as Java prints them).
std::string tpsNumber(double tps) {
  std::string s = format("%.2f", tps);
  if (s.back() == '0') s.pop_back();
  return s;
}

std::string joined(const std::vector<std::string>& names, std::string_view after = "") {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += names[i];
    text += after;
  }
  return text;
}

std::string modernList(const World& world) {
  return "There are " + std::to_string(world.online().size()) + " of a max of " +
         std::to_string(world.maxPlayers()) + " players online: " + joined(world.online());
}

// Paper: green from 18, yellow from 15, red below; each average as printed.
std::string paperTps(const World& world) {
  const auto colour = [](double tps) { return tps >= 18 ? "a" : tps >= 15 ? "e" : "c"; };
  const auto averages = world.tpsAverages();
  std::string text = std::string(kSection) + "6TPS from last 1m, 5m, 15m: ";
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) text += ", ";
    text += std::string(kSection) + colour(averages[i]) +
            (world.forcedTps() ? *world.forcedTps() : tpsNumber(averages[i]));
  }
  return text;
}

// Purpur: Paper's line with the average of the last 5 seconds first; one decimal, green above 18,
// yellow above 16, red otherwise.
std::string purpurTps(const World& world) {
  const auto colour = [](double tps) { return tps > 18 ? "a" : tps > 16 ? "e" : "c"; };
  const auto averages = world.tpsAverages();
  const double windows[] = {world.lastTps(), averages[0], averages[1], averages[2]};
  std::string text = std::string(kSection) + "6TPS from last 5s, 1m, 5m, 15m: ";
  for (size_t i = 0; i < std::size(windows); ++i) {
    if (i > 0) text += ", ";
    text += std::string(kSection) + colour(windows[i]) +
            (world.forcedTps() ? *world.forcedTps() : format("%.1f", windows[i]));
  }
  return text;
}

// Spigot: green above 18, yellow above 16, red otherwise, and a star before a rate above 20. A
// healthy server's raw average lies just above 20, so here a full rate gets the star.
std::string spigotTps(const World& world) {
  const auto colour = [](double tps) { return tps > 18 ? "a" : tps > 16 ? "e" : "c"; };
  const auto averages = world.tpsAverages();
  std::string text = std::string(kSection) + "6TPS from last 1m, 5m, 15m: ";
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) text += ", ";
    text += std::string(kSection) + colour(averages[i]) + (averages[i] >= 20 ? "*" : "") +
            (world.forcedTps() ? *world.forcedTps() : tpsNumber(std::min(averages[i], 20.0)));
  }
  return text;
}

// Paper's "mspt": the header, then avg/min/max of each window with one decimal, green below 40 ms,
// yellow below 50, red from there; each message ends with a line feed over the remote console.
std::string paperMspt(const World& world) {
  const std::string s(kSection);
  const auto number = [&s](double ms) {
    return s + (ms >= 50 ? "c" : ms >= 40 ? "e" : "a") + format("%.1f", ms);
  };
  std::string text = s + "6Server tick times " + s + "e(" + s + "7avg" + s + "e/" + s + "7min" +
                     s + "e/" + s + "7max" + s + "e)" + s + "6 from last 5s" + s + "7," + s +
                     "6 10s" + s + "7," + s + "6 1m" + s + "e:\n" + s + "6\u25f4 ";
  const auto windows = world.tickWindows();
  for (size_t i = 0; i < windows.size(); ++i) {
    if (i > 0) text += s + "e, ";
    const double figures[] = {windows[i].avg, windows[i].min, windows[i].max};
    for (size_t j = 0; j < std::size(figures); ++j) {
      if (j > 0) text.append(s).append("7/");
      text += number(figures[j]);
    }
  }
  return text + "\n";
}

std::string tickQuery(const World& world) {
  const bool frozen = world.tpsAverages()[0] <= 0;
  const double mspt = frozen ? 0.4 : world.msPerTick();
  const char* status = frozen        ? "The game is frozen"
                       : mspt > 50.0 ? "The game is running, but can't keep up with the current "
                                       "tick rate"
                                     : "The game is running normally";
  return std::string(status) +
         "Target tick rate: 20.0 per second.\nAverage time per tick: " + format("%.1f", mspt) +
         "ms (Target: 50.0ms)" + "Percentiles: P50: " + format("%.1f", mspt * 0.95) +
         "ms P95: " + format("%.1f", mspt * 1.3) + "ms P99: " + format("%.1f", mspt * 1.6) +
         "ms, sample: 100";
}

// The dimensions share the tick time: most of it goes to the overworld.
struct Dimension {
  const char* id;
  const char* name;
  double share;
};
constexpr Dimension kDimensions[] = {
    {"minecraft:overworld", "Overworld", 0.9},
    {"minecraft:the_nether", "The Nether", 0.06},
    {"minecraft:the_end", "The End", 0.04},
};

double tpsOf(double mspt) { return std::min(20.0, 1000 / mspt); }

std::string forgeTps(const World& world) {
  const double mspt = world.msPerTick();
  std::string text;
  for (const Dimension& d : kDimensions) {
    text +=
        std::string("Dim ") + d.id + " (" + d.id + "): " +
        format("Mean tick time: %.3f ms. Mean TPS: %.3f", mspt * d.share, tpsOf(mspt * d.share));
  }
  return text + format("Overall: Mean tick time: %.3f ms. Mean TPS: %.3f", mspt,
                       std::max(0.0, world.tpsAverages()[0]));
}

std::string neoforgeTps(const World& world) {
  const double mspt = world.msPerTick();
  std::string text;
  for (const Dimension& d : kDimensions) {
    text += std::string(kSection) + "a" + d.name + std::string(kSection) +
            "r: " + format("%.3f TPS (%.3f ms/tick)", tpsOf(mspt * d.share), mspt * d.share);
  }
  return text +
         format("Overall: %.3f TPS (%.3f ms/tick)", std::max(0.0, world.tpsAverages()[0]), mspt);
}

// EssentialsX: the summary, then a line per group; here the first player is an admin.
std::string essentialsList(const World& world) {
  const auto& online = world.online();
  const std::string s(kSection);
  std::string text = s + "6There are " + s + "c" + std::to_string(online.size()) + s +
                     "6 out of maximum " + s + "c" + std::to_string(world.maxPlayers()) + s +
                     "6 players online.\n";
  const std::string nameEnd = s + "f";
  if (!online.empty()) text += s + "6Admins" + s + "r: " + online.front() + nameEnd + "\n";
  if (online.size() > 1) {
    text += s + "6Default" + s +
            "r: " + joined(std::vector<std::string>(online.begin() + 1, online.end()), nameEnd) +
            "\n";
  }
  return text;
}

std::string legacyList(const World& world) {
  return "There are " + std::to_string(world.online().size()) + "/" +
         std::to_string(world.maxPlayers()) + " players online:" + joined(world.online());
}

// The parser's reply since 1.13, the command echoed after it.
std::string brigadierUnknown(const std::string& command) {
  return "Unknown or incomplete command, see below for error" + command + "<--[HERE]";
}

}  // namespace

std::optional<Kind> kindNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, Kind> kNames[] = {
      {"paper", Kind::Paper},       {"purpur", Kind::Purpur},     {"spigot", Kind::Spigot},
      {"vanilla", Kind::Vanilla},   {"vanilla-legacy", Kind::VanillaLegacy},
      {"fabric", Kind::Fabric},     {"forge", Kind::Forge},
      {"neoforge", Kind::NeoForge}, {"essentials", Kind::Essentials},
  };
  for (const auto& [text, kind] : kNames) {
    if (text == name) return kind;
  }
  return std::nullopt;
}

// One flat case per kind of server, each its commands' answers.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::string answer(Kind kind, const World& world, const std::string& command) {
  switch (kind) {
    case Kind::Paper:
    case Kind::Essentials:
      if (command == "list") return kind == Kind::Paper ? modernList(world) : essentialsList(world);
      if (command == "tps") return paperTps(world);
      if (command == "mspt") return paperMspt(world);
      return "Unknown or incomplete command, see below for error";
    case Kind::Purpur:
      if (command == "list") return modernList(world);
      if (command == "tps") return purpurTps(world);
      if (command == "mspt") return paperMspt(world);
      return "Unknown or incomplete command, see below for error";
    case Kind::Spigot:
      if (command == "list") return modernList(world);
      if (command == "tps") return spigotTps(world);
      return "Unknown command. Type \"/help\" for help.";
    case Kind::Vanilla:
    case Kind::Fabric:
      if (command == "list") return modernList(world);
      if (command == "tick query") return tickQuery(world);
      return brigadierUnknown(command);
    case Kind::VanillaLegacy:
      if (command == "list") return legacyList(world);
      return "Unknown command. Try /help for a list of commands";
    case Kind::Forge:
      if (command == "list") return modernList(world);
      if (command == "forge tps") return forgeTps(world);
      return brigadierUnknown(command);
    case Kind::NeoForge:
      if (command == "list") return modernList(world);
      if (command == "neoforge tps") return neoforgeTps(world);
      return brigadierUnknown(command);
  }
  return "";
}

std::string unknownRequest(int32_t type) {
  char text[32];
  std::snprintf(text, sizeof text, "Unknown request %x", static_cast<unsigned>(type));
  return text;
}

namespace {

constexpr size_t kPartLength = 4096;

// The length of the UTF-8 sequence that `lead` begins; 1 for a byte that begins none.
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xf0 && lead < 0xf8) return 4;
  if (lead >= 0xe0) return lead < 0xf0 ? 3 : 1;
  if (lead >= 0xc0) return 2;
  return 1;
}

std::vector<std::string> splitByCodeUnits(std::string_view answer) {
  std::vector<std::string> parts(1);
  size_t units = 0;
  for (size_t at = 0; at < answer.size();) {
    const size_t length =
        std::min(sequenceLength(static_cast<unsigned char>(answer[at])), answer.size() - at);
    const size_t needs = length == 4 ? 2 : 1;  // beyond the BMP: a surrogate pair
    if (units + needs > kPartLength) {
      if (units < kPartLength) {  // the pair is cut in two: each half is encoded as "?"
        parts.back() += '?';
        parts.emplace_back("?");
        units = 1;
        at += length;
        continue;
      }
      parts.emplace_back();
      units = 0;
    }
    parts.back().append(answer.substr(at, length));
    units += needs;
    at += length;
  }
  return parts;
}

// A piece of bytes decoded again: a sequence cut off at the end, and each continuation byte at
// the start, become U+FFFD.
std::string redecoded(std::string_view piece) {
  static constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  std::string out;
  size_t at = 0;
  while (at < piece.size() && (static_cast<unsigned char>(piece[at]) & 0xc0) == 0x80) {
    out += kReplacement;
    ++at;
  }
  size_t end = piece.size();
  for (size_t back = 1; back <= 3 && back <= end - at; ++back) {
    const auto byte = static_cast<unsigned char>(piece[end - back]);
    if ((byte & 0xc0) == 0x80) continue;
    if (sequenceLength(byte) > back) {
      out.append(piece.substr(at, end - back - at));
      return out += kReplacement;
    }
    break;
  }
  out.append(piece.substr(at, end - at));
  return out;
}

}  // namespace

std::vector<std::string> splitAnswer(Kind kind, std::string_view answer) {
  if (kind != Kind::Forge && kind != Kind::NeoForge) return splitByCodeUnits(answer);
  std::vector<std::string> parts;
  for (size_t at = 0; at < answer.size(); at += kPartLength) {
    parts.push_back(redecoded(answer.substr(at, kPartLength)));
  }
  if (parts.empty() && kind == Kind::NeoForge) parts.emplace_back();
  return parts;
}

}  // namespace gamesim
