#include "rcon/events.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/json.h"

namespace corvane::rcon {
namespace {

using Names = std::vector<std::string>;

TEST(ListAnswer, CountsAndNames) {
  struct Case {
    const char* answer;
    int64_t online, max;
    Names names;
  };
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
      {"There are 99999999999999999999 of a max of 20 players online: a", INT64_MAX, 20, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto players = readListAnswer(c.answer);
    ASSERT_TRUE(players.has_value());
    EXPECT_EQ(players->OnlinePlayer, c.online);
    EXPECT_EQ(players->MaxPlayer, c.max);
    EXPECT_EQ(players->PlayerList, c.names);
  }
  EXPECT_FALSE(readListAnswer("Unknown or incomplete command").has_value());
}

TEST(ListAnswer, EventTextIsIndentedJson) {
  EXPECT_EQ(listEvent(*readListAnswer("There are 0 of a max of 20 players online: ")).value(),
            "{\"type\": 0, \"data\": {\n"
            "  \"online_player\": 0,\n"
            "  \"max_player\": 20,\n"
            "  \"player_list\": [\n"
            "    \"\"\n"
            "  ]\n"
            "}}");
  // Quotes, backslashes, control characters and bytes that are not UTF-8 stay valid JSON.
  auto event = listEvent(PlayerData{2, 20, {"say \"hi\" \\o/\t", "\xff<b>"}}).value();
  EXPECT_NE(event.find(R"("say \"hi\" \\o/\t",)"), std::string::npos) << event;
  EXPECT_NE(event.find("\"\xEF\xBF\xBD<b>\"\n"), std::string::npos) << event;
  EXPECT_TRUE(json::parse(event).ok());
}

TEST(TpsAnswer, ExactlyThreeColouredNumbers) {
  struct Case {
    const char* answer;
    std::optional<TpsNumbers> numbers;
  };
  const Case cases[] = {
      {"§6TPS from last 1m, 5m, 15m: §a20.0, §a20.0, §a20.0", TpsNumbers{"20.0", "20.0", "20.0"}},
      {"§6TPS from last 1m, 5m, 15m: §a20, §e19.5, §c7.25", TpsNumbers{"20", "19.5", "7.25"}},
      {"§6TPS from last 1m, 5m, 15m: §a*20.0, §a20.0, §a20.0", std::nullopt},
      {"§6TPS from last 1m, 5m, 15m: §a20.0, §a20.0", std::nullopt},
      {"§a1 §a2 §a3 §a4", std::nullopt},
      {"TPS from last 1m, 5m, 15m: 20.0, 20.0, 20.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(readTpsAnswer(c.answer), c.numbers);
  }
}

TEST(TpsAnswer, EventTextKeepsTheNumbersAsWritten) {
  EXPECT_EQ(tpsEvent({"20.0", "19.5", "20"}),
            "{\n\t\t\t\t\t\"type\": 1,\n\t\t\t\t\t\"data\": {\n\t\t\t\t\t\t\"l1m\": 20.0,"
            "\n\t\t\t\t\t\t\"l5m\": 19.5,\n\t\t\t\t\t\t\"l15m\": 20\n\t\t\t\t\t}\n\t\t\t\t}");
  // Leading zeros have no JSON form; the number keeps its value without them.
  const std::string event = tpsEvent(*readTpsAnswer("§a007.50, §a00, §a0.5"));
  auto decoded = json::parse(event);
  ASSERT_TRUE(decoded.ok()) << event;
  const auto& data = decoded.value().at("data");
  EXPECT_EQ(data.at("l1m").as_double(), 7.5);
  EXPECT_EQ(data.at("l5m").as_int64(), 0);
  EXPECT_EQ(data.at("l15m").as_double(), 0.5);
}

TEST(Events, ConnectionAndExecutionTexts) {
  EXPECT_EQ(connectionSuccessEvent(), R"({"type": 3})");
  EXPECT_EQ(bareExecutionErrorEvent(), R"({"type": 4})");
  EXPECT_EQ(connectionErrorEvent("incorrect password"),
            R"({"type": 2, "data": "Error connecting to RCON server: incorrect password"})");
  EXPECT_EQ(executionErrorEvent("say \"x\" \\ <y>\n\xff"),
            "{\"type\": 4, \"data\": \"Error executing command: say \\\"x\\\" \\\\ "
            "<y>\\n\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace corvane::rcon
