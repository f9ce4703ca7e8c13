#include "rcon/tps_sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane::rcon {
namespace {

TEST(TpsSources, AnUnknownCommandMovesOnToTheNextSource) {
  struct Step {
    TpsSource source;
    const char* command;
    TpsSource next;
  };
  const Step steps[] = {
      {TpsSource::Tps, "tps", TpsSource::TickQuery},
      {TpsSource::TickQuery, "tick query", TpsSource::NeoForgeTps},
      {TpsSource::NeoForgeTps, "neoforge tps", TpsSource::ForgeTps},
      {TpsSource::ForgeTps, "forge tps", TpsSource::None},
      {TpsSource::None, "", TpsSource::None},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(commandOf(s.source), s.command);
    EXPECT_EQ(nextSource(s.source), s.next) << s.command;
  }
  EXPECT_EQ(nameOf(TpsSource::None), "none (players only)");
  EXPECT_EQ(nameOf(TpsSource::TickQuery), "tick query");
}

TEST(TpsSources, UnknownCommandReplies) {
  struct Case {
    const char* answer;
    bool unknown;
  };
  const Case cases[] = {
      // vanilla since 1.13 over the remote console, which joins the two messages
      {"Unknown or incomplete command, see below for errortps<--[HERE]", true},
      {"Unknown or incomplete command, see below for error\n§c§otick query§r§c<--[HERE]", true},
      {"Incorrect argument for commandtick query<--[HERE]", true},
      // Bukkit and Spigot
      {"Unknown command. Type \"/help\" for help.", true},
      {"§cUnknown command. Type \"/help\" for help.\n", true},
      // vanilla up to 1.12
      {"Unknown command. Try /help for a list of commands", true},
      // answers that are not "no such command"
      {"§6TPS from last 1m, 5m, 15m: §a20.0, §a20.0, §a20.0", false},
      {"I'm sorry, but you do not have permission to perform this command.", false},
      {"Unbekannter Befehl", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isUnknownCommandReply(c.answer), c.unknown) << c.answer;
}

TEST(TpsCommand, ThreeAveragesInTheColouredForm) {
  struct Case {
    std::string answer;
    std::optional<TpsNumbers> numbers;
  };
  const Case cases[] = {
      {"§6TPS from last 1m, 5m, 15m: §a20.0, §a20.0, §a20.0", TpsNumbers{"20.0", "20.0", "20.0"}},
      {"§6TPS from last 1m, 5m, 15m: §a20, §e19.5, §c7.25", TpsNumbers{"20", "19.5", "7.25"}},
      {"§6TPS from last 1m, 5m, 15m: §c0.0, §c0.0, §c0.0", TpsNumbers{"0.0", "0.0", "0.0"}},
      // Spigot: a star for "above 20", before the number it caps at 20
      {"§6TPS from last 1m, 5m, 15m: §a*20.0, §a20.0, §a20.0", TpsNumbers{"20.0", "20.0", "20.0"}},
      {"§6TPS from last 1m, 5m, 15m: §a*20.0, §a*20.0, §e17.21",
       TpsNumbers{"20.0", "20.0", "17.21"}},
      // the same line without colour codes
      {"TPS from last 1m, 5m, 15m: 20.0, 20.0, 20.0", TpsNumbers{"20.0", "20.0", "20.0"}},
      {"TPS from last 1m, 5m, 15m: *20.0, 19.93, 19.9", TpsNumbers{"20.0", "19.93", "19.9"}},
      // Purpur and the forks built on it: the 5-second average first, set aside
      {"§6TPS from last 5s, 1m, 5m, 15m: §a20.0, §a20.0, §a20.0, §a20.0",
       TpsNumbers{"20.0", "20.0", "20.0"}},
      {"§6TPS from last 5s, 1m, 5m, 15m: §a19.2, §e17.5, §a18.9, §c12.0",
       TpsNumbers{"17.5", "18.9", "12.0"}},
      {"TPS from last 5s, 1m, 5m, 15m: 20.0, 19.9, 19.8, 19.7", TpsNumbers{"19.9", "19.8", "19.7"}},
      {"§6TPS from last 5s, 1m, 5m, 15m: §a20.0, §a20.0, §a20.0", std::nullopt},
      {"§6TPS from last 5s, 1m, 5m, 15m: §a20.0, §a20.0", std::nullopt},
      {"§6TPS from last 5s, 1m, 5m, 15m: §a20.0", std::nullopt},
      {"§6TPS from last 5s, 1m, 5m, 15m: §a20.0, §a 20.0, §a20.0, §a20.0", std::nullopt},
      {"§6TPS from last 5s, 1m, 5m, 15m: §a20.0, §a~20.0, §a20.0, §a20.0", std::nullopt},
      {"§6TPS from last 5s, 1m, 5m, 15m: §a20.0, §a20.0, §a20.0, §a20.0, §a20.0", std::nullopt},
      // four numbers under the three-window header are no server's: the first three are taken
      {"§6TPS from last 1m, 5m, 15m: §a20.0, §a19.0, §a18.0, §a17.0",
       TpsNumbers{"20.0", "19.0", "18.0"}},
      // numbers too long to be finite
      {"§6TPS from last 1m, 5m, 15m: §a" + std::string(400, '9') + ", §a20.0, §a20.0",
       std::nullopt},
      {"§6TPS from last 5s, 1m, 5m, 15m: §a20.0, §a20.0, §a20.0, §a" + std::string(400, '9'),
       std::nullopt},
      {"§6TPS from last 1m, 5m, 15m: §a20.0, §a20.0", std::nullopt},
      {"§6TPS from last 1m, 5m, 15m: §a20.0, §a 20.0, §a20.0", std::nullopt},
      {"§a1 §a2 §a3 §a4", std::nullopt},
      {"TPS from last 1m, 5m: 20.0, 20.0", std::nullopt},
      {"TPS der letzten 1m, 5m, 15m: 20.0, 20.0, 20.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(readTpsAnswer(c.answer), c.numbers);
  }
}

// What vanilla's remote console gives for "tick query": the messages joined with nothing between
// them. A Bukkit-family server ends each with a line feed.
TEST(TickQuery, TpsFromTheRateAndTheTickTime) {
  const std::string percentiles = "Percentiles: P50: 11.9ms P95: 15.2ms P99: 17.8ms, sample: 100";
  const std::array<double, 3> kPercentiles = {11.9, 15.2, 17.8};
  struct Case {
    std::string answer;
    std::optional<TickTimes> times;
  };
  const Case cases[] = {
      {"The game is running normallyTarget tick rate: 20.0 per second.\nAverage time per tick: "
       "12.3ms (Target: 50.0ms)" +
           percentiles,
       TickTimes{.tps = 20, .mspt = 12.3, .percentiles = kPercentiles}},
      {"The game is running normally\nTarget tick rate: 20.0 per second.\nAverage time per tick: "
       "12.3ms (Target: 50.0ms)\n" +
           percentiles + "\n",
       TickTimes{.tps = 20, .mspt = 12.3, .percentiles = kPercentiles}},
      // a tick longer than its share of the second: fewer ticks than the target
      {"The game is running, but can't keep up with the current tick rateTarget tick rate: 20.0 "
       "per second.\nAverage time per tick: 64.0ms (Target: 50.0ms)" +
           percentiles,
       TickTimes{.tps = 15.63, .mspt = 64, .percentiles = kPercentiles}},
      {"The game is running normallyTarget tick rate: 10.0 per second.\nAverage time per tick: "
       "3.0ms (Target: 100.0ms)" +
           percentiles,
       TickTimes{.tps = 10, .mspt = 3, .percentiles = kPercentiles}},
      {"The game is running normallyTarget tick rate: 20.0 per second.\nAverage time per tick: "
       "0.0ms (Target: 50.0ms)" +
           percentiles,
       TickTimes{.tps = 20, .mspt = 0, .percentiles = kPercentiles}},
      // sprinting: the target is ignored, the tick time alone counts
      {"The game is sprintingTarget tick rate: 20.0 per second (ignored, reference only).\n"
       "Average time per tick: 4.0ms" +
           percentiles,
       TickTimes{.tps = 250, .mspt = 4, .percentiles = kPercentiles}},
      // frozen: the world does not tick
      {"The game is frozenTarget tick rate: 20.0 per second.\nAverage time per tick: 0.4ms "
       "(Target: 50.0ms)" +
           percentiles,
       TickTimes{.tps = 0, .mspt = 0.4, .percentiles = kPercentiles}},
      {"The game is running normallyTarget tick rate: 20.0 per second.\nAverage time per ti",
       std::nullopt},
      // a server that prints no percentiles, or whose line is cut short: the mean alone
      {"The game is running normallyTarget tick rate: 20.0 per second.\nAverage time per tick: "
       "12.3ms (Target: 50.0ms)Percentiles: P50: 11.9ms P95: 15.2ms P9",
       TickTimes{.tps = 20, .mspt = 12.3}},
      {"Unknown or incomplete command, see below for errortick query<--[HERE]", std::nullopt},
      {"Ziel-Tickrate: 20.0 pro Sekunde", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(readTickQueryAnswer(c.answer), c.times);
  }
}

// "forge tps" and "neoforge tps": the dimensions, then the "Overall" line; the remote console
// joins the lines with nothing between them.
TEST(ForgeTps, TheOverallLine) {
  struct Case {
    const char* answer;
    std::optional<TickTimes> times;
  };
  const Case cases[] = {
      // Forge up to 1.12
      {"Dim 0 : Mean tick time: 18.430 ms. Mean TPS: 20.000Dim -1 : Mean tick time: 0.133 ms. "
       "Mean TPS: 20.000Overall : Mean tick time: 25.028 ms. Mean TPS: 20.000",
       TickTimes{.tps = 20, .mspt = 25.028}},
      // Forge from 1.13
      {"Dim minecraft:overworld (minecraft:overworld): Mean tick time: 50.512 ms. Mean TPS: "
       "19.797Dim minecraft:the_nether (minecraft:the_nether): Mean tick time: 0.702 ms. Mean "
       "TPS: 20.000Overall: Mean tick time: 51.214 ms. Mean TPS: 19.526",
       TickTimes{.tps = 19.526, .mspt = 51.214}},
      // NeoForge from 1.20.5, with colour codes and line feeds
      {"§aOverworld§r: §a20.000§r TPS (§70.634§r ms/tick)\n§aThe Nether§r: 20.000 TPS (0.012 "
       "ms/tick)\nOverall: 20.000 TPS (0.650 ms/tick)\n",
       TickTimes{.tps = 20, .mspt = 0.65}},
      // a server whose locale writes a decimal comma
      {"Overall: Mean tick time: 0,634 ms. Mean TPS: 20,000", TickTimes{.tps = 20, .mspt = 0.634}},
      {"Overall: Mean tick time: 1000.000 ms. Mean TPS: 0.000", TickTimes{.tps = 0, .mspt = 1000}},
      {"Dim 0 : Mean tick time: 18.430 ms. Mean TPS: 20.000", std::nullopt},  // cut short
      {"Overall: Mean tick time: 0.634 ms. Mean TPS: ", std::nullopt},
      {"Unknown or incomplete command, see below for errorforge tps<--[HERE]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(readForgeTpsAnswer(c.answer), c.times);
  }
}

// Paper's "mspt" over the remote console: two messages, each serialised with its "§" colour codes
// and ended by a line feed; each number green below 40 ms, yellow below 50, red from there.
TEST(MsptCommand, TheThreeWindowsOfPapersAnswer) {
  const std::string header =
      "§6Server tick times §e(§7avg§e/§7min§e/§7max§e)§6 from last 5s§7,§6 10s§7,§6 1m§e:\n";
  struct Case {
    std::string answer;
    std::optional<MsptWindows> windows;
  };
  const Case cases[] = {
      {header + "§6◴ §a0.6§7/§a0.4§7/§a1.4§e, §a0.6§7/§a0.4§7/§a2.1§e, §a0.6§7/§a0.3§7/§a4.5\n",
       MsptWindows{{{0.6, 0.4, 1.4}, {0.6, 0.4, 2.1}, {0.6, 0.3, 4.5}}}},
      {header +
           "§6◴ §c52.1§7/§e41.0§7/§c120.3§e, §e48.7§7/§a12.5§7/§c120.3§e, §a22.0§7/§a3.2§7/"
           "§c120.3\n",
       MsptWindows{{{52.1, 41.0, 120.3}, {48.7, 12.5, 120.3}, {22.0, 3.2, 120.3}}}},
      // a server whose locale writes a decimal comma
      {header + "§6◴ §a0,6§7/§a0,4§7/§a1,4§e, §a0,6§7/§a0,4§7/§a2,1§e, §a0,6§7/§a0,3§7/§a4,5\n",
       MsptWindows{{{0.6, 0.4, 1.4}, {0.6, 0.4, 2.1}, {0.6, 0.3, 4.5}}}},
      // cut short, a window missing, another wording, another language, a negative number
      {header + "§6◴ §a0.6§7/§a0.4§7/§a1.4§e, §a0.6§7/§a0.4§7/§a2.1§e, §a0.6§7/§a0.3§7/", {}},
      {header + "§6◴ §a0.6§7/§a0.4§7/§a1.4§e, §a0.6§7/§a0.4§7/§a2.1\n", {}},
      {header, {}},
      {"§6Server tick times §e(§7avg§e/§7min§e/§7max§e)§6 from last 1s§7,§6 5s§7,§6 10s§7,§6 "
       "30s§7,§6 1m§e:\n§6◴ §a0.6§7/§a0.4§7/§a1.4§e, §a0.6§7/§a0.4§7/§a2.1§e, §a0.6§7/§a0.3§7/"
       "§a4.5§e, §a0.6§7/§a0.3§7/§a4.5§e, §a0.6§7/§a0.3§7/§a4.5§e, \n",
       {}},
      {"§6Tick-Zeiten des Servers (avg/min/max) der letzten 5s, 10s, 1m:\n§6◴ §a0.6§7/§a0.4§7/"
       "§a1.4§e, §a0.6§7/§a0.4§7/§a2.1§e, §a0.6§7/§a0.3§7/§a4.5\n",
       {}},
      {header + "§6◴ §a-0.6§7/§a0.4§7/§a1.4§e, §a0.6§7/§a0.4§7/§a2.1§e, §a0.6§7/§a0.3§7/§a4.5\n",
       {}},
      {"Unknown or incomplete command, see below for error\nmspt<--[HERE]", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(readMsptAnswer(c.answer), c.windows);
  }
  // Numbers too long to be finite are no reading either.
  const std::string huge = std::string(400, '9') + ".0";
  EXPECT_FALSE(readMsptAnswer(header + "◴ " + huge + "/0.4/1.4, 0.6/0.4/2.1, 0.6/0.3/4.5\n"));
}

TEST(TpsReading, EachSourceReadsItsOwnAnswer) {
  const std::string tps = "§6TPS from last 1m, 5m, 15m: §a20.0, §a19.98, §a20.0";
  const std::string forge = "Overall: Mean tick time: 0.634 ms. Mean TPS: 20.000";
  EXPECT_EQ(readTpsReading(TpsSource::Tps, tps), TpsReading(TpsNumbers{"20.0", "19.98", "20.0"}));
  EXPECT_FALSE(readTpsReading(TpsSource::TickQuery, tps).has_value());
  EXPECT_EQ(readTpsReading(TpsSource::ForgeTps, forge), TpsReading(TickTimes{20, 0.634}));
  EXPECT_EQ(readTpsReading(TpsSource::NeoForgeTps, forge), TpsReading(TickTimes{20, 0.634}));
  EXPECT_FALSE(readTpsReading(TpsSource::None, forge).has_value());
  // Numbers too long to be finite are no reading at all.
  const std::string huge = "Overall: Mean tick time: 1.0 ms. Mean TPS: " + std::string(400, '9');
  EXPECT_FALSE(readForgeTpsAnswer(huge).has_value());
}

}  // namespace
}  // namespace corvane::rcon
