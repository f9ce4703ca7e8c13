#include "rcon/events.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/json.h"
#include "rcon/list_answer.h"

namespace corvane::rcon {
namespace {

using Names = std::vector<std::string>;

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

TEST(TpsAnswer, EventTextKeepsTheNumbersAsWritten) {
  EXPECT_EQ(
      tpsEvent({"20.0", "19.5", "20"}),
      "{\n\t\t\t\t\t\"type\": 1,\n\t\t\t\t\t\"data\": {\n\t\t\t\t\t\t\"l1m\": 20.0,\n\t\t\t\t\t\t"
      "\"l5m\": 19.5,\n\t\t\t\t\t\t\"l15m\": 20\n\t\t\t\t\t}\n\t\t\t\t}");
  // Leading zeros have no JSON form; the number keeps its value without them.
  const std::string event = tpsEvent(*readTpsAnswer("§a007.50, §a00, §a0.5"));
  auto decoded = json::parse(event);
  ASSERT_TRUE(decoded.ok()) << event;
  const auto& data = decoded.value().at("data");
  EXPECT_EQ(data.at("l1m").as_double(), 7.5);
  EXPECT_EQ(data.at("l5m").as_int64(), 0);
  EXPECT_EQ(data.at("l15m").as_double(), 0.5);
}

TEST(Events, TickTimesAndUnknownTps) {
  EXPECT_EQ(tickTimesEvent({.tps = 19.5, .mspt = 51.3}).value(),
            R"({"type": 5, "data": {"tps":19.5,"mspt":51.3}})");
  EXPECT_EQ(tickTimesEvent({.tps = 20, .mspt = 0}).value(),
            R"({"type": 5, "data": {"tps":20,"mspt":0}})");
  EXPECT_FALSE(tickTimesEvent({.tps = 1.0 / 0.0, .mspt = 0}).ok());
  EXPECT_EQ(tpsUnknownEvent(), R"({"type": 6})");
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
