#include "web/history_feed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "feed_client.h"
#include "history_fixture.h"
#include "store/recent_samples.h"
#include "support/http_test_server.h"

namespace corvane::web {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;

using ::testing::StartsWith;
using namespace std::chrono_literals;

std::string sampleJson(int second) {
  std::string time = test::HistoryFile::storageText(second);
  time[10] = 'T';
  return std::string(R"({"time":")") + time +
         R"(Z","is_online":true,"tps":20,"online_player":0,"max_player":20})";
}

// ---- Over a real socket --------------------------------------------------------------------

using test::closePayload;
using test::frame;
using test::Frame;
using test::handshake;
using test::kSwitching;
using test::Message;
using test::readFrame;
using test::readMessage;

class FeedSocketTest : public ::testing::Test {
 protected:
  FeedSocketTest() { history_.addSeries(3); }  // 00:00:00, 00:00:10, 00:00:20

  // A client past the handshake, which must have been answered with exactly the 101 above.
  std::unique_ptr<test::RawClient> open() { return open(server_.port()); }
  std::unique_ptr<test::RawClient> open(uint16_t port) {
    auto client = std::make_unique<test::RawClient>(port);
    EXPECT_TRUE(client->send(handshake(port)).ok());
    Result<std::string> answer = client->readBytes(kSwitching.size());
    EXPECT_TRUE(answer.ok() && answer.value() == kSwitching)
        << (answer.ok() ? answer.value() : answer.error().text());
    return client;
  }

  // The reply to `message`, or none. A probe follows it, whose reply (learnt first) then comes
  // first when `message` gets none; no message of the tests is answered like the probe.
  std::optional<std::string> answer(test::RawClient& client, std::string_view message) {
    static const std::string kProbe = "earlier than 2024/05/01 00:00:15";
    EXPECT_TRUE(client.send(frame(0x81, kProbe)).ok());
    Result<Message> probe = readMessage(client);
    EXPECT_TRUE(probe.ok()) << probe.error().text();
    EXPECT_TRUE(client.send(frame(0x81, message) + frame(0x81, kProbe)).ok());
    Result<Message> first = readMessage(client);
    EXPECT_TRUE(first.ok()) << first.error().text();
    if (!first.ok() || !probe.ok() || first.value().payload == probe.value().payload) {
      return std::nullopt;
    }
    Result<Message> second = readMessage(client);
    EXPECT_TRUE(second.ok() && second.value().payload == probe.value().payload) << message;
    return first.value().payload;
  }

  // The log lines up to and with `last`, which must come within 5 s.
  std::vector<std::string> linesUntil(const std::string& last) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::find(lines.begin(), lines.end(), last) == lines.end() &&
           std::chrono::steady_clock::now() < deadline) {
      for (std::string& line : log_.take()) lines.push_back(std::move(line));
      std::this_thread::sleep_for(5ms);
    }
    return lines;
  }

  test::HistoryFile history_;
  test::HistoryReading reading_{history_.path()};
  test::LogLines log_;
  WebCounters counters_;
  // Every line written, so that each case reads its own; the budget has a test of its own.
  test::HttpTestServer server_{WebSocketHandler(reading_.reader(), {}, counters_, 0)};
};

// How the feed logs a client that closed its side without a close frame.
const std::string kClientGone = "Error reading message: End of file";

const std::string kCommand = "later than 2024/05/01 00:00:10";
const std::string kReply = R"({"code":200,"data":[)" + sampleJson(20) + "]}";

TEST_F(FeedSocketTest, OpenConnectionsAreCountedWhileTheyLast) {
  // The count follows the handshake and the end of each connection on the server's threads.
  const auto countBecomes = [this](int64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (counters_.feedConnections.load() != count &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return counters_.feedConnections.load() == count;
  };
  EXPECT_EQ(counters_.feedConnections.load(), 0);
  auto first = open();
  auto second = open();
  EXPECT_TRUE(countBecomes(2));
  first->close();
  EXPECT_TRUE(countBecomes(1));
  second->close();
  EXPECT_TRUE(countBecomes(0));
}

TEST_F(FeedSocketTest, ValidCommandsGetOneCompactReplyAndOthersOnlyALogLine) {
  struct Case {
    std::string message;
    std::optional<std::string> reply;
    std::string log;  // the start of the one log line, if any
  };
  const std::string list = sampleJson(10) + "," + sampleJson(20);
  const std::vector<Case> cases = {
      {"later than 2024/05/01 00:00:00", R"({"code":200,"data":[)" + list + "]}", ""},
      {"later than 2024/05/01 0:00:00.999", R"({"code":200,"data":[)" + list + "]}", ""},
      {"earlier than 2024/05/01 00:00:10", R"({"code":200,"data":[)" + sampleJson(0) + "]}", ""},
      {"later than 2024/05/01 00:00:20", R"({"code":200,"data":null})", ""},
      // Past the last time nanoseconds can count (2262): no sample after it, and no overflow.
      {"later than 2447/05/01 08:00:10", R"({"code":200,"data":null})", ""},
      {"later than 9999/12/31 23:59:59", R"({"code":200,"data":null})", ""},
      {"earlier than 2024/05/01 00:00:00", R"({"code":200,"data":null})", ""},
      {"Earlier than 2024/05/01 00:00:00", std::nullopt,
       "Received unknown command Earlier than 2024/05/01 00:00:00"},
      {"later than", std::nullopt, "Received unknown command later than"},
      {"", std::nullopt, "Received unknown command "},
      {"hello", std::nullopt, "Received unknown command hello"},
      {"later  than 2024/05/01 00:00:00", std::nullopt, "Received unknown command later  than"},
      {"later than 2024/05/01 00:00:00\n", std::nullopt, "Error parsing time: "},
      {"later than 2024-05-01 00:00:00", std::nullopt, "Error parsing time: "},
      {"earlier than ", std::nullopt, "Error parsing time: "},
  };
  for (const Case& c : cases) {
    auto client = open();
    EXPECT_EQ(answer(*client, c.message), c.reply) << c.message;
    client->close();
    const std::vector<std::string> lines = linesUntil(kClientGone);
    if (c.log.empty()) {
      EXPECT_THAT(lines, ElementsAre(kClientGone)) << c.message;
    } else {
      EXPECT_THAT(lines, ElementsAre(StartsWith(c.log), kClientGone)) << c.message;
    }
  }
}

TEST_F(FeedSocketTest, RangeCommandsGetTheirBucketsAndBadOnesOnlyALogLine) {
  const std::string bucket =
      R"({"time":"2024-05-01T00:00:00Z","samples":3,"online_samples":3,"tps_samples":3,)"
      R"("tps_min":20,"tps_avg":20,"tps_max":20,"players_max":0,"players_avg":0,)"
      R"("max_player":20})";
  struct Case {
    std::string message;
    std::optional<std::string> reply;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"range 2024/05/01 00:00:00 2024/05/01 00:01:00 1",
       R"({"code":200,"data":{"source":"minute","from":"2024-05-01T00:00:00Z",)"
       R"("to":"2024-05-01T00:01:00Z","bucket_seconds":60,"buckets":[)" +
           bucket + "]}}",
       ""},
      {"range 2024/05/01 00:01:00 2024/05/01 00:00:00 1", std::nullopt,
       "Error parsing range: the end of the range is not after its start"},
      {"range 2024/05/01 00:00:00 2024/05/01 00:01:00 0", std::nullopt,
       "Error parsing range: the number of points must be from 1 to 2000"},
      {"range 2024/05/01 00:00:00 2024/05/01 00:01:00", std::nullopt,
       "Error parsing range: a range is FROM TO POINTS, not 2024/05/01"},
      {"range 2024/05/01  00:00:00 2024/05/01 00:01:00 1", std::nullopt,
       "Error parsing range: a range is FROM TO POINTS"},
      {"range 2024-05-01 00:00:00 2024/05/01 00:01:00 1", std::nullopt,
       "Error parsing range: invalid time"},
      {"players 2024/05/01 00:00:00 2024/05/02 00:00:00",
       R"({"code":200,"data":{"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z",)"
       R"("players_seen":0,"top":[],"new_players":[],"peak":{"players":0,"time":"2024-05-01T00:00:00Z"}}})",
       ""},
      {"player 2024/05/01 00:00:00 2024/05/02 00:00:00 a name", R"({"code":200,"data":null})", ""},
      {"player 2024/05/01 00:00:00 2024/05/02 00:00:00", std::nullopt,
       "Error parsing range: a player read is FROM TO NAME"},
      {"players 2024/05/01 00:00:00 2024/05/02 00:00:00 x", std::nullopt,
       "Error parsing range: a players read is FROM TO"},
  };
  for (const Case& c : cases) {
    auto client = open();
    EXPECT_EQ(answer(*client, c.message), c.reply) << c.message;
    client->close();
    const std::vector<std::string> lines = linesUntil(kClientGone);
    if (c.log.empty()) {
      EXPECT_THAT(lines, ElementsAre(kClientGone)) << c.message;
    } else {
      EXPECT_THAT(lines, ElementsAre(StartsWith(c.log), kClientGone)) << c.message;
    }
  }
}

TEST_F(FeedSocketTest, EarlierGivesTheSixtyLatestOldestFirst) {
  for (int i = 3; i < 101; ++i) history_.add(test::HistoryFile::storageText(i * 10));
  auto client = open();
  std::string expected = R"({"code":200,"data":[)";
  for (int i = 40; i < 100; ++i) expected.append(i > 40 ? "," : "").append(sampleJson(i * 10));
  // The 100 samples before 00:16:40, of 101.
  EXPECT_EQ(answer(*client, "earlier than 2024/05/01 00:16:40"), expected + "]}");
}

TEST_F(FeedSocketTest, ClientLinesAreCutEscapedAndLimitedForAllConnectionsTogether) {
  test::HttpTestServer budgeted{WebSocketHandler(reading_.reader(), {}, counters_)};
  // Each on a connection of its own: the budget is the handler's, not the connection's.
  std::vector<std::unique_ptr<test::RawClient>> clients;
  const auto fresh = [&]() -> test::RawClient& {
    clients.push_back(open(budgeted.port()));
    return *clients.back();
  };
  const auto commandLines = [this] {
    std::vector<std::string> lines;
    for (std::string& line : log_.take()) {
      if (line.starts_with("Received unknown command")) lines.push_back(std::move(line));
    }
    return lines;
  };
  const std::string forged = "x\n2024/05/01 00:00:00 [INFO] RCON connection success";
  EXPECT_EQ(answer(fresh(), forged), std::nullopt);
  EXPECT_THAT(commandLines(), ElementsAre("Received unknown command x\\n2024/05/01 00:00:00 "
                                          "[INFO] RCON connection success"));
  // The same line again within the second: left out, and counted on the next line written.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(answer(fresh(), std::string(65000, 'y')), std::nullopt);
  EXPECT_THAT(commandLines(), ElementsAre("Received unknown command " + std::string(200, 'y') +
                                          "... (65000 bytes)"));
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(answer(fresh(), "z"), std::nullopt);
  EXPECT_THAT(commandLines(), ElementsAre("Received unknown command z (4 more like it left out)"));
  // Different lines: at most ten a second.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(answer(fresh(), std::to_string(i)), std::nullopt);
  EXPECT_LT(commandLines().size(), 12u);

  // Refused handshakes, pipelined on one keep-alive connection, share a budget too.
  std::string refused;
  for (int i = 0; i < 50; ++i) refused += "GET /ws HTTP/1.1\r\nHost: x\r\n\r\n";
  test::RawClient pipelined(budgeted.port());
  ASSERT_TRUE(pipelined.send(refused).ok());
  for (int i = 0; i < 50; ++i) ASSERT_EQ(pipelined.readResponse().value().status, 400);
  size_t upgrades = 0;
  for (const std::string& line : log_.take())
    upgrades += line.starts_with("Error upgrading") ? 1 : 0;
  EXPECT_GE(upgrades, 1u);
  EXPECT_LE(upgrades, 2u);  // one line, and one more should the second turn meanwhile
}

TEST_F(FeedSocketTest, AStoredInfinityIsNullAndARowThatCannotBeReadEnds) {
  history_.addInfinity("2024-05-02 00:00:00");
  history_.add("not a time");
  auto client = open();
  EXPECT_THAT(answer(*client, "earlier than 2024/05/02 00:00:01"),
              Optional(HasSubstr(R"({"time":"2024-05-02T00:00:00Z","is_online":true,"tps":null,)")));
  EXPECT_THAT(log_.take(), ElementsAre());
  // A failed read would leave the client waiting for a reply: the connection ends instead.
  ASSERT_TRUE(client->send(frame(0x81, "later than 2024/05/01 00:00:00")).ok());
  Result<Frame> close = readFrame(*client);
  ASSERT_TRUE(close.ok()) << close.error().text();
  EXPECT_EQ(close.value().first, 0x88);
  EXPECT_THAT(close.value().payload, StartsWith(closePayload(1011)));
  EXPECT_TRUE(client->waitClosed());
  EXPECT_THAT(log_.take(), ElementsAre(StartsWith("Error getting data from database: ")));
}

TEST_F(FeedSocketTest, MessagesAndControlFramesGetTheirAnswers) {
  struct Case {
    const char* name;
    std::vector<std::string> send;
    std::vector<Frame> expected;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"a command", {frame(0x81, kCommand)}, {{0x81, kReply}}, false},
      {"a fragmented command",
       {frame(0x01, "later than 2024"), frame(0x00, "/05/01 00"), frame(0x80, ":00:10")},
       {{0x81, kReply}},
       false},
      {"a binary command", {frame(0x82, kCommand)}, {{0x81, kReply}}, false},
      {"a ping inside a fragmented command",
       {frame(0x01, "later than "), frame(0x89, "abc"), frame(0x80, "2024/05/01 00:00:10")},
       {{0x8a, "abc"}, {0x81, kReply}},
       false},
      {"a pong, ignored", {frame(0x8a, "x"), frame(0x81, kCommand)}, {{0x81, kReply}}, false},
      {"unanswered messages, then a command",
       {frame(0x81, "Earlier than 2024/05/01 00:00:10"), frame(0x81, "later than"), frame(0x81, ""),
        frame(0x81, "hello"), frame(0x81, kCommand + "\n"), frame(0x81, kCommand)},
       {{0x81, kReply}},
       false},
      {"close 1000", {frame(0x88, closePayload(1000, "bye"))}, {{0x88, closePayload(1000)}}, true},
      {"close 4999", {frame(0x88, closePayload(4999))}, {{0x88, closePayload(4999)}}, true},
      {"close without a code", {frame(0x88, "")}, {{0x88, ""}}, true},
  };
  for (const Case& c : cases) {
    auto client = open();
    for (const std::string& bytes : c.send) ASSERT_TRUE(client->send(bytes).ok()) << c.name;
    for (const Frame& expected : c.expected) {
      Result<Frame> got = readFrame(*client);
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
      EXPECT_EQ(got.value(), expected) << c.name;
    }
    if (c.closes) {
      EXPECT_TRUE(client->waitClosed()) << c.name;
    } else {
      // Still open: the next command is answered too.
      ASSERT_TRUE(client->send(frame(0x81, kCommand)).ok());
      Result<Frame> next = readFrame(*client);
      EXPECT_TRUE(next.ok() && next.value() == (Frame{0x81, kReply})) << c.name;
    }
  }
}

TEST_F(FeedSocketTest, ALongReplyIsOneMessageInFragmentsAlikeFromTheFileAndFromMemory) {
  // One sample a second after the three of the fixture: more than one fragment of JSON.
  const int count = static_cast<int>(json::Writer::kBlockSize / 80);
  std::string expected = R"({"code":200,"data":[)";
  for (int i = 0; i < count; ++i) {
    history_.add(test::HistoryFile::storageText(30 + i));
    expected.append(i > 0 ? "," : "").append(sampleJson(30 + i));
  }
  expected.append("]}");
  ASSERT_GT(expected.size(), json::Writer::kBlockSize);

  auto client = open();
  ASSERT_TRUE(client->send(frame(0x81, "later than 2024/05/01 00:00:20")).ok());
  Result<Message> got = readMessage(*client);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got.value().first, 0x01);  // a text message, its first fragment not the last
  EXPECT_GT(got.value().frames, 1u);
  EXPECT_TRUE(got.value().payload == expected) << "a reply of " << got.value().payload.size()
                                               << " bytes, not the " << expected.size() << " due";
  // The message ended where its last fragment said: the next reply follows it, in one frame.
  ASSERT_TRUE(client->send(frame(0x81, "earlier than 2024/05/01 00:00:10")).ok());
  Result<Frame> next = readFrame(*client);
  EXPECT_TRUE(next.ok() &&
              next.value() == (Frame{0x81, R"({"code":200,"data":[)" + sampleJson(0) + "]}"}));

  // The same history with its newest 5000 samples also in memory: a reply that begins in the
  // file and goes on from memory, one from memory alone, and one after every sample, each the
  // same bytes as from the file.
  store::RecentSamples recent(5000);
  test::HistoryReading withWindow(history_.path(), &recent);
  ASSERT_TRUE(recent.load(withWindow.db()).ok());
  test::HttpTestServer windowServer(WebSocketHandler(withWindow.reader(), {}, counters_));
  test::RawClient fromMemory(windowServer.port());
  ASSERT_TRUE(fromMemory.send(handshake(windowServer.port())).ok());
  ASSERT_TRUE(fromMemory.readBytes(kSwitching.size()).ok());
  for (const char* command : {"later than 2024/05/01 00:00:20", "later than 2024/05/01 03:30:00",
                              "later than 2024/05/02 00:00:00"}) {
    ASSERT_TRUE(client->send(frame(0x81, command)).ok());
    ASSERT_TRUE(fromMemory.send(frame(0x81, command)).ok());
    Result<Message> file = readMessage(*client);
    Result<Message> memory = readMessage(fromMemory);
    ASSERT_TRUE(file.ok() && memory.ok()) << command;
    EXPECT_TRUE(file.value().payload == memory.value().payload) << command;
  }
}

TEST_F(FeedSocketTest, FaultyFramesEndTheConnectionWithTheirCloseCode) {
  struct Case {
    const char* name;
    std::vector<std::string> send;
    uint16_t code;
  };
  const std::vector<Case> cases = {
      {"an unmasked frame", {frame(0x81, kCommand, false)}, 1002},
      {"a reserved bit", {frame(0xc1, kCommand)}, 1002},
      {"an undefined opcode", {frame(0x83, kCommand)}, 1002},
      {"a continuation outside a message", {frame(0x80, kCommand)}, 1002},
      {"a data frame inside a message", {frame(0x01, "later"), frame(0x81, kCommand)}, 1002},
      {"a control frame of 126 bytes", {frame(0x89, std::string(126, 'p'))}, 1002},
      {"a fragmented ping", {frame(0x09, "p")}, 1002},
      {"a close code that is reserved", {frame(0x88, closePayload(1005))}, 1002},
      {"a close code above 4999", {frame(0x88, closePayload(5000))}, 1002},
      {"a close reason that is not UTF-8", {frame(0x88, closePayload(1000, "\xff"))}, 1002},
      {"a close payload of one byte", {frame(0x88, "x")}, 1002},
      {"a text message that is not UTF-8", {frame(0x81, "later than \xff")}, 1007},
      {"a message over 64 KiB", {frame(0x82, std::string(64 * 1024 + 1, 'x'))}, 1009},
  };
  for (const Case& c : cases) {
    auto client = open();
    for (const std::string& bytes : c.send) ASSERT_TRUE(client->send(bytes).ok()) << c.name;
    Result<Frame> got = readFrame(*client);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
    EXPECT_EQ(got.value().first, 0x88) << c.name;
    EXPECT_THAT(got.value().payload, StartsWith(closePayload(c.code))) << c.name;
    EXPECT_GT(got.value().payload.size(), 2u) << c.name << ": the close frame names the fault";
    EXPECT_LE(got.value().payload.size(), 125u) << c.name;
    EXPECT_TRUE(client->waitClosed()) << c.name;
  }
}

TEST_F(FeedSocketTest, EveryEndAndEveryUnansweredMessageIsLogged) {
  auto client = open();
  ASSERT_TRUE(client->send(frame(0x81, "hello")).ok());
  ASSERT_TRUE(client->send(frame(0x81, "later than 2024/05/01 25:00:00")).ok());
  ASSERT_TRUE(client->send(frame(0x88, closePayload(1000))).ok());
  ASSERT_TRUE(readFrame(*client).ok());
  ASSERT_TRUE(client->waitClosed());  // the read error is logged before the connection closes
  EXPECT_THAT(log_.take(),
              ElementsAre("Received unknown command hello", StartsWith("Error parsing time: "),
                          "Error reading message: the client closed the connection with close "
                          "code 1000"));
}

TEST_F(FeedSocketTest, RefusedHandshakesGetAPlainTextReplyAndALogLine) {
  const std::string port = std::to_string(server_.port());
  struct Case {
    std::string request;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 400, "Bad Request\n"},
      {handshake(server_.port(), "Origin: http://evil.example\r\n"), 403, "Forbidden\n"},
      {"POST" + handshake(server_.port()).substr(3), 405, "Method Not Allowed\n"},
  };
  for (const Case& c : cases) {
    Result<test::RawResponse> response = test::exchange(server_.port(), c.request);
    ASSERT_TRUE(response.ok()) << response.error().text();
    EXPECT_EQ(response.value().status, c.status);
    EXPECT_EQ(response.value().body, c.body);
    EXPECT_EQ(response.value().header("Sec-Websocket-Version"), "13");
    EXPECT_EQ(response.value().header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.value().header("X-Content-Type-Options"), "nosniff");
    EXPECT_THAT(log_.take(), ElementsAre(StartsWith("Error upgrading to WebSocket: "))) << c.body;
  }
  // Passing every check with the page's own origin.
  test::RawClient client(server_.port());
  ASSERT_TRUE(
      client.send(handshake(server_.port(), "Origin: http://127.0.0.1:" + port + "\r\n")).ok());
  EXPECT_EQ(client.readBytes(kSwitching.size()).value(), kSwitching);
}

TEST_F(FeedSocketTest, BytesBeforeTheAnswerCloseTheConnectionWithoutOne) {
  test::RawClient client(server_.port());
  ASSERT_TRUE(client.send(handshake(server_.port()) + frame(0x81, kCommand)).ok());
  EXPECT_FALSE(client.readBytes(1).ok());
  EXPECT_THAT(log_.take(), ElementsAre("Error upgrading to WebSocket: the client sent data before "
                                       "the handshake was answered"));
}

TEST(FeedKeepAliveTest, PingsWhileWaitingAndEndsAConnectionWithoutPongs) {
  test::HistoryFile history;
  history.addSeries(3);
  test::HistoryReading reading(history.path());
  test::LogLines log;
  WebCounters counters;
  test::HttpTestServer server(
      WebSocketHandler(reading.reader(), {.pingInterval = 200ms, .pongTimeout = 500ms}, counters));
  const auto connect = [&] {
    auto client = std::make_unique<test::RawClient>(server.port());
    EXPECT_TRUE(client->send(handshake(server.port())).ok());
    EXPECT_EQ(client->readBytes(kSwitching.size()).value(), kSwitching);
    return client;
  };

  // Answering every ping keeps the connection, past several pong limits.
  auto answering = connect();
  for (int i = 0; i < 4; ++i) {
    Result<Frame> ping = readFrame(*answering);
    ASSERT_TRUE(ping.ok()) << ping.error().text();
    EXPECT_EQ(ping.value(), (Frame{0x89, ""}));
    ASSERT_TRUE(answering->send(frame(0x8a, "")).ok());
  }
  ASSERT_TRUE(answering->send(frame(0x81, "earlier than 2024/05/01 00:00:10")).ok());
  Result<Frame> reply = readFrame(*answering);
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  EXPECT_EQ(reply.value(), (Frame{0x81, R"({"code":200,"data":[)" + sampleJson(0) + "]}"}));

  // Staying silent: pings, then a close frame once the first has waited its limit.
  auto silent = connect();
  for (;;) {
    Result<Frame> next = readFrame(*silent);
    ASSERT_TRUE(next.ok()) << next.error().text();
    if (next.value().first == 0x89) continue;
    EXPECT_EQ(next.value().first, 0x88);
    EXPECT_THAT(next.value().payload, StartsWith(closePayload(1001, "no pong came within")));
    break;
  }
  EXPECT_TRUE(silent->waitClosed());
  EXPECT_THAT(log.take(), ::testing::Contains("Error reading message: no pong came within 500ms of "
                                              "a ping"));
}

TEST(FeedDatabaseTest, AnUnusableHistoryFileRefusesOnlyThatConnection) {
  test::LogLines log;
  test::HistoryReading missing("/nonexistent-corvane-folder/history.db");
  WebCounters counters;
  test::HttpTestServer server(WebSocketHandler(missing.reader(), {}, counters));
  for (int attempt = 0; attempt < 2; ++attempt) {
    Result<test::RawResponse> response = test::exchange(server.port(), handshake(server.port()));
    ASSERT_TRUE(response.ok()) << response.error().text();
    EXPECT_EQ(response.value().status, 500);
    EXPECT_EQ(response.value().body, "Internal Server Error\n");
    EXPECT_EQ(response.value().header("Sec-Websocket-Version"), "13");
    EXPECT_THAT(log.take(), ElementsAre(HasSubstr("unable to open database file")));
  }
}

}  // namespace
}  // namespace corvane::web
