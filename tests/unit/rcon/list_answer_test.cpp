#include "rcon/list_answer.h"

#include <gtest/gtest.h>

namespace corvane::rcon {
namespace {

using Names = std::vector<std::string>;

struct Case {
  const char* answer;
  int64_t online, max;
  Names names;
};

void expectReads(const Case& c) {
  SCOPED_TRACE(c.answer);
  auto players = readListAnswer(c.answer);
  ASSERT_TRUE(players.has_value());
  EXPECT_EQ(players->onlinePlayer, c.online);
  EXPECT_EQ(players->maxPlayer, c.max);
  EXPECT_EQ(players->playerList, c.names);
}

TEST(ListAnswer, CountsAndNames) {
  const Case cases[] = {
      {"There are 0 of a max of 20 players online: ", 0, 20, {""}},
      {"There are 2 of a max of 20 players online: amber_fox, BlockSmith",
       2,
       20,
       {"amber_fox", "BlockSmith"}},
      {"There are 1 of a max of 5 players online", 1, 5, {""}},
      {"There are 3 of a max of 9 players online: , a, ", 3, 9, {"", "a", ""}},
      {"There are 2 of a max of 9 players online: a,b, c", 2, 9, {"a,b", "c"}},
      {"There are 2 of a max of 9 players online: x\n, y: z", 2, 9, {"x\n", "y"}},
      {"There are 9223372036854775807 of a max of 20 players online: a", INT64_MAX, 20, {"a"}},
  };
  for (const auto& c : cases) expectReads(c);
  EXPECT_FALSE(readListAnswer("Unknown or incomplete command").has_value());
}

// Vanilla up to 1.12 sends the names as a message of their own: vanilla's remote console joins
// the two messages with nothing between them, Bukkit ends each with a line feed.
TEST(ListAnswer, LegacyForm) {
  const Case cases[] = {
      {"There are 2/20 players online:amber_fox, BlockSmith", 2, 20, {"amber_fox", "BlockSmith"}},
      {"There are 2/20 players online:\namber_fox, BlockSmith\n",
       2,
       20,
       {"amber_fox", "BlockSmith"}},
      {"There are 0/20 players online:", 0, 20, {""}},
      {"There are 0/20 players online:\n\n", 0, 20, {""}},
      {"There are 1/8 players online:\n§cAdmin§r_Bob\n", 1, 8, {"Admin_Bob"}},
  };
  for (const auto& c : cases) expectReads(c);
}

// EssentialsX: a summary, then a line per group with its tag; the names of every group line,
// in order, without colour codes and without the tags put before a name.
TEST(ListAnswer, EssentialsForm) {
  const Case cases[] = {
      {"§6There are §c2§6 out of maximum §c20§6 players online.\n"
       "§6Default§r: amber_fox§f, BlockSmith§f\n",
       2,
       20,
       {"amber_fox", "BlockSmith"}},
      {"§6There are §c3§6 out of maximum §c50§6 players online.\n"
       "§6Admins§r: amber_fox§f\n"
       "§6Default§r: BlockSmith§f, §c~Cobble§f\n",
       3,
       50,
       {"amber_fox", "BlockSmith", "~Cobble"}},
      // Hidden players: one seen and one hidden, both named for the console.
      {"§6There are §c1§6/§c1§6 out of maximum §c20§6 players online.\n"
       "§6Default§r: §7[HIDDEN]§rshade§f, §7[AFK]§ramber_fox§f\n",
       2,
       20,
       {"shade", "amber_fox"}},
      {"§6There are §c0§6 out of maximum §c20§6 players online.\n", 0, 20, {""}},
      {"There are 1 out of maximum 20 players online.\nConnected players: amber_fox",
       1,
       20,
       {"amber_fox"}},
  };
  for (const auto& c : cases) expectReads(c);
}

TEST(ListAnswer, FormsThatDoNotReadGiveNothing) {
  for (const char* answer : {
           "",
           "There are 2 players online",
           "Es sind 2 von maximal 20 Spielern online: a, b",  // another language
           "There are 2/2",                                   // cut short
           "§6There are §c2§6 out of maxim",
           "Unknown command. Type \"/help\" for help.",
           // counts beyond what a stored count can hold
           "There are 9223372036854775808 of a max of 20 players online: a",
           "There are 1 of a max of 99999999999999999999 players online: a",
           "There are 99999999999999999999/20 players online:a",
           "§6There are §c9223372036854775807§6/§c1§6 out of maximum §c20§6 players online.\n",
       }) {
    EXPECT_FALSE(readListAnswer(answer).has_value()) << answer;
  }
}

}  // namespace
}  // namespace corvane::rcon
