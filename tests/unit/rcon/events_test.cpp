#include "rcon/events.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/json.h"
#include "rcon/list_answer.h"

namespace corvane::rcon {
namespace {

using Names = std::vector<std::string>;

TEST(ListAnswer, EventTextIsIndentedJson) {
  EXPECT_EQ(
      eventText(listRead(*readListAnswer("There are 0 of a max of 20 players online: "))).value(),
      "{\"type\": 0, \"data\": {\n"
      "  \"online_player\": 0,\n"
      "  \"max_player\": 20,\n"
      "  \"player_list\": [\n"
      "    \"\"\n"
      "  ]\n"
      "}}");
  // Quotes, backslashes, control characters and bytes that are not UTF-8 stay valid JSON.
  const ListRead list = listRead(PlayerData{2, 20, {"say \"hi\" \\o/\t", "\xff<b>"}});
  EXPECT_EQ(list.players.playerList[1], "\xEF\xBF\xBD<b>");  // as the status holds it
  auto event = eventText(list).value();
  EXPECT_NE(event.find(R"("say \"hi\" \\o/\t",)"), std::string::npos) << event;
  EXPECT_NE(event.find("\"\xEF\xBF\xBD<b>\"\n"), std::string::npos) << event;
  EXPECT_TRUE(json::parse(event).ok());
}

TEST(TpsAnswer, EventTextKeepsTheNumbersAsWritten) {
  EXPECT_EQ(
      eventText(TpsRead{{"20.0", "19.5", "20"}}).value(),
      "{\n\t\t\t\t\t\"type\": 1,\n\t\t\t\t\t\"data\": {\n\t\t\t\t\t\t\"l1m\": 20.0,\n\t\t\t\t\t\t"
      "\"l5m\": 19.5,\n\t\t\t\t\t\t\"l15m\": 20\n\t\t\t\t\t}\n\t\t\t\t}");
  // Leading zeros have no JSON form; the number keeps its value without them.
  const TpsRead read{*readTpsAnswer("§a007.50, §a00, §a0.5")};
  EXPECT_EQ(read.lastMinute(), 7.5);
  const std::string event = eventText(read).value();
  auto decoded = json::parse(event);
  ASSERT_TRUE(decoded.ok()) << event;
  const auto& data = decoded.value().at("data");
  EXPECT_EQ(data.at("l1m").as_double(), 7.5);
  EXPECT_EQ(data.at("l5m").as_int64(), 0);
  EXPECT_EQ(data.at("l15m").as_double(), 0.5);
}

TEST(Events, TickTimesAndUnknownTps) {
  EXPECT_EQ(eventText(TickTimesRead{{.tps = 19.5, .mspt = 51.3}}).value(),
            R"({"type": 5, "data": {"tps":19.5,"mspt":51.3}})");
  EXPECT_EQ(eventText(TickTimesRead{{.tps = 20, .mspt = 0}}).value(),
            R"({"type": 5, "data": {"tps":20,"mspt":0}})");
  EXPECT_FALSE(eventText(TickTimesRead{{.tps = 1.0 / 0.0, .mspt = 0}}).ok());
  EXPECT_EQ(eventText(TpsUnknown{}).value(), R"({"type": 6})");
  EXPECT_EQ(eventText(MsptRead{MsptWindows{{{0.6, 0.4, 1.4}, {12.5, 0.4, 51}, {2, 0, 4.5}}}})
                .value(),
            R"({"type": 7, "data": {"5s":{"avg":0.6,"min":0.4,"max":1.4},)"
            R"("10s":{"avg":12.5,"min":0.4,"max":51},"1m":{"avg":2,"min":0,"max":4.5}}})");
  EXPECT_EQ(eventText(MsptRead{}).value(), R"({"type": 7})");
}

TEST(Events, ConnectionAndExecutionTexts) {
  EXPECT_EQ(eventText(Connected{}).value(), R"({"type": 3})");
  EXPECT_EQ(eventText(ExecutionError{}).value(), R"({"type": 4})");
  EXPECT_EQ(eventText(ConnectionError{"incorrect password"}).value(),
            R"({"type": 2, "data": "Error connecting to RCON server: incorrect password"})");
  EXPECT_EQ(eventText(ExecutionError{"say \"x\" \\ <y>\n\xff"}).value(),
            "{\"type\": 4, \"data\": \"Error executing command: say \\\"x\\\" \\\\ "
            "<y>\\n\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace corvane::rcon
