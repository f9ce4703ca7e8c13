#include "rcon/poller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "common/log.h"
#include "fake_server.h"
#include "rcon/diagnostics.h"
#include "rcon/events.h"

namespace corvane::rcon {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using testing::FakeServer;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Peer;

const char kPassword[] = "s3cret";
const char kList[] = "There are 2 of a max of 20 players online: a, b";
const char kTps[] = "§6TPS from last 1m, 5m, 15m: §a20.0, §a19.5, §a20.0";

// Keeps the poll job from ever falling due, so that each test runs polls itself.
class NeverDue final : public IntervalScheduler::Clock {
 public:
  clock::TimePoint now() override { return {}; }
};

// What the fake server does with one command.
struct Reaction {
  enum { Answer, Close, Silent } kind;
  std::string text = "";
  std::chrono::milliseconds delay{0};  // before the answer
};

// The events are compared as their texts, which show every field they carry.
std::string text(const StatusEvent& event) { return eventText(event).value(); }

const Reaction kUnknown{Reaction::Answer,
                        "Unknown or incomplete command, see below for error<--[HERE]"};

class PollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::setSink([this](std::string_view line) {
      std::lock_guard guard(mutex_);
      logLines_.emplace_back(line);
    });
  }
  void TearDown() override {
    loop_ = {};  // stops and joins the loop
    log::setSink({});
  }

  void startLoop(uint16_t port, bool mspt = false) {
    poller_.emplace(
        PollerOptions{.host = "127.0.0.1",
                      .port = port,
                      .password = kPassword,
                      .waitLimit = 300ms,
                      .reconnectPause = 50ms,
                      .mspt = mspt},
        [this](const StatusEvent& event) {
          std::lock_guard guard(mutex_);
          events_.push_back(text(event));
          changed_.notify_all();
        },
        counters_.emplace());
    loop_ = std::jthread([this](const std::stop_token& stop) { poller_->run(cron_, stop); });
  }

  // Waits (boundedly) until `n` events have arrived; gives all events so far.
  std::vector<std::string> waitForEvents(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return events_.size() >= n; });
    return events_;
  }

  std::vector<std::string> logLines() {
    std::lock_guard guard(mutex_);
    return logLines_;
  }

  // The log lines that end with `text`.
  size_t linesEndingWith(const std::string& text) {
    const auto lines = logLines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.ends_with(text + "\n"); });
  }

  std::vector<std::string> commands() {
    std::lock_guard guard(mutex_);
    return commands_;
  }

  void clear() {
    std::lock_guard guard(mutex_);
    events_.clear();
    logLines_.clear();
    commands_.clear();
  }

  // A server that accepts every login and reacts to commands as `reactions` says.
  std::unique_ptr<FakeServer> serve(const std::map<std::string, Reaction>& reactions) {
    return std::make_unique<FakeServer>([this, reactions](Peer& peer) {
      if (!peer.login()) return;
      while (auto request = peer.read()) {
        {
          std::lock_guard guard(mutex_);
          commands_.push_back(request->Body);
          changed_.notify_all();
        }
        if (request->Type == SERVERDATA_RESPONSE_VALUE) {  // the end marker after a long answer
          peer.answer(request->ID, 0, "Unknown request 0");
          continue;
        }
        const Reaction& r = reactions.at(request->Body);
        if (r.kind == Reaction::Close) return;
        std::this_thread::sleep_for(r.delay);
        if (r.kind != Reaction::Answer) continue;
        // In parts of 4096 characters, as vanilla's remote console sends a long answer (the
        // texts here are ASCII).
        for (size_t at = 0; at == 0 || at < r.text.size(); at += 4096) {
          peer.answer(request->ID, 0, std::string_view(r.text).substr(at, 4096));
        }
      }
    });
  }

  NeverDue clock_;
  IntervalScheduler cron_{clock_};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_, logLines_, commands_;
  std::optional<RconCounters> counters_;  // fresh for each loop
  std::optional<Poller> poller_;
  std::jthread loop_;
};

TEST_F(PollerTest, PollOutcomes) {
  const std::string listEv = text(listRead(PlayerData{2, 20, {"a", "b"}}));
  const std::string tpsEv = text(TpsRead{{"20.0", "19.5", "20.0"}});
  PlayerData many{400, 500, {}};
  for (int i = 0; i < 400; ++i) many.playerList.push_back("Player_" + std::to_string(i));
  std::string longList = "There are 400 of a max of 500 players online: ";
  for (const auto& name : many.playerList) longList += (name == "Player_0" ? "" : ", ") + name;
  struct Case {
    const char* name;
    Reaction list, tps;
    std::vector<std::string> commands;
    std::vector<std::string> events;  // after the connection success; ADDR is the server's
    bool reconnects;
    std::string unreadable = "";  // the diagnostics line for an answer no form reads
  };
  const Case cases[] = {
      {"healthy",
       {Reaction::Answer, kList},
       {Reaction::Answer, kTps},
       {"list", "tps"},
       {listEv, tpsEv},
       false},
      {"list over two packets",
       {Reaction::Answer, longList},
       {Reaction::Answer, kTps},
       {"list", "", "tps"},  // "" is the end marker after the first part
       {text(listRead(many)), tpsEv},
       false},
      {"list fails",
       {Reaction::Close},
       {Reaction::Answer, kTps},
       {"list"},
       {R"({"type": 4, "data": "Error executing command: read from ADDR: connection closed by the server"})"},
       true},
      {"list lacks the counts",
       {Reaction::Answer, "Unknown command"},
       {Reaction::Answer, kTps},
       {"list", "tps"},
       {text(ExecutionError{}), tpsEv},
       true,
       "[ERROR] Unreadable answer to \"list\": Unknown command"},
      {"tps lacks a number",
       {Reaction::Answer, kList},
       {Reaction::Answer, "§a20.0, §a20.0"},
       {"list", "tps"},
       {listEv, text(ExecutionError{})},
       true,
       "[ERROR] Unreadable answer to \"tps\": §a20.0, §a20.0"},
      {"tps in another language",
       {Reaction::Answer, kList},
       {Reaction::Answer, "TPS der letzten 1m, 5m, 15m:\n20.0, 20.0, 20.0"},
       {"list", "tps"},
       {listEv, text(ExecutionError{})},
       true,
       "[ERROR] Unreadable answer to \"tps\": TPS der letzten 1m, 5m, 15m:\\n20.0, 20.0, 20.0"},
      {"list never answered",
       {Reaction::Silent},
       {Reaction::Answer, kTps},
       {"list"},
       {R"({"type": 4, "data": "Error executing command: read from ADDR: no answer within 300 ms"})"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    auto server = serve({{"list", c.list}, {"tps", c.tps}});
    startLoop(server->port());
    ASSERT_EQ(waitForEvents(1), std::vector<std::string>{text(Connected{})});
    poller_->poll();

    std::vector<std::string> expected{text(Connected{})};
    for (std::string event : c.events) {
      if (auto at = event.find("ADDR"); at != std::string::npos) {
        event.replace(at, 4, server->address());
      }
      expected.push_back(event);
    }
    if (c.reconnects) {
      expected.push_back(text(Connected{}));
    } else {
      std::this_thread::sleep_for(200ms);  // time enough for a reconnection that must not come
    }
    EXPECT_THAT(waitForEvents(expected.size()), ElementsAreArray(expected));
    EXPECT_EQ(server->accepted(), c.reconnects ? 2 : 1);
    {
      std::lock_guard guard(mutex_);
      EXPECT_EQ(commands_, c.commands);
    }
    loop_ = {};
    EXPECT_EQ(counters_->connectsSucceeded.load(), static_cast<uint64_t>(server->accepted()));
    EXPECT_EQ(counters_->commandErrors.load(), c.reconnects ? 1u : 0u);
    const auto lines = logLines();
    EXPECT_THAT(lines.front(),
                EndsWith("[INFO] Connecting to RCON server " + server->address() + "...\n"));
    EXPECT_THAT(lines,
                Contains(EndsWith(" [INFO] RCON server has disconnected. Trying to reconnect in 1 "
                                  "seconds...\n")));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                              return l.ends_with(
                                  " [ERROR] Could not extract the required information.\n");
                            }),
              std::string(c.name) == "list lacks the counts" ? 1 : 0);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Unreadable") != l.npos; }),
              c.unreadable.empty() ? 0 : 1);
    if (!c.unreadable.empty()) {
      EXPECT_EQ(linesEndingWith(" " + c.unreadable), 1u);
    }
    for (const auto& line : lines) EXPECT_THAT(line, Not(HasSubstr(kPassword)));
  }
}

// Each poll sends "list" and the TPS command of the connection's source; an unknown-command reply
// moves the next poll on to the next source, and the first that answers is kept.
TEST_F(PollerTest, TheTpsSourceFollowsTheServersAnswers) {
  const std::string listEv = text(listRead(PlayerData{2, 20, {"a", "b"}}));
  const std::string tickEv = text(TickTimesRead{{.tps = 20, .mspt = 12.3}});
  const std::string forgeEv = text(TickTimesRead{{.tps = 19.526, .mspt = 51.214}});
  const std::string tpsEv = text(TpsRead{{"20.0", "19.5", "20.0"}});
  const Reaction tickQuery{Reaction::Answer,
                           "The game is running normallyTarget tick rate: 20.0 per second.\n"
                           "Average time per tick: 12.3ms (Target: 50.0ms)"};
  const Reaction forge{Reaction::Answer, "Overall: Mean tick time: 51.214 ms. Mean TPS: 19.526"};
  struct Case {
    const char* name;
    Reaction tps, tickQuery, neoforge, forge;
    int polls;
    std::vector<std::string> commands;  // each poll's "list" left out
    std::vector<std::string> events;    // after the connection success
    std::string sourceLine;             // none for a connection that keeps "tps"
  };
  const Case cases[] = {
      {"paper",
       {Reaction::Answer, kTps},
       kUnknown,
       kUnknown,
       kUnknown,
       2,
       {"tps", "tps"},
       {listEv, tpsEv, listEv, tpsEv},
       ""},
      {"vanilla",
       kUnknown,
       tickQuery,
       kUnknown,
       kUnknown,
       3,
       {"tps", "tick query", "tick query"},
       {listEv, listEv, tickEv, listEv, tickEv},
       "[INFO] TPS source: tick query"},
      {"forge",
       kUnknown,
       kUnknown,
       kUnknown,
       forge,
       5,
       {"tps", "tick query", "neoforge tps", "forge tps", "forge tps"},
       {listEv, listEv, listEv, listEv, forgeEv, listEv, forgeEv},
       "[INFO] TPS source: forge tps"},
      {"players only",
       kUnknown,
       kUnknown,
       kUnknown,
       kUnknown,
       5,
       {"tps", "tick query", "neoforge tps", "forge tps"},
       {listEv, listEv, listEv, listEv, text(TpsUnknown{}), listEv, text(TpsUnknown{})},
       "[INFO] TPS source: none (players only)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    auto server = serve({{"list", {Reaction::Answer, kList}},
                         {"tps", c.tps},
                         {"tick query", c.tickQuery},
                         {"neoforge tps", c.neoforge},
                         {"forge tps", c.forge}});
    startLoop(server->port());
    ASSERT_EQ(waitForEvents(1), std::vector<std::string>{text(Connected{})});
    for (int i = 0; i < c.polls; ++i) poller_->poll();
    loop_ = {};

    std::vector<std::string> expected{text(Connected{})};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_THAT(waitForEvents(expected.size()), ElementsAreArray(expected));
    std::vector<std::string> sent;
    for (const std::string& command : commands()) {
      if (command != "list") sent.push_back(command);
    }
    EXPECT_EQ(sent, c.commands);
    EXPECT_EQ(server->accepted(), 1);
    const auto lines = logLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("TPS source") != l.npos; }),
              c.sourceLine.empty() ? 0 : 1);
    if (!c.sourceLine.empty()) {
      EXPECT_EQ(linesEndingWith(" " + c.sourceLine), 1u);
    }
  }
}

// With rcon.mspt, "mspt" follows each "tps" answer: its windows, or a reading left out for that
// poll; a server without the command is not asked again on that connection. Without the
// setting, or on a connection whose source is not "tps", it is never sent. The connection stays
// whatever the answer.
TEST_F(PollerTest, MsptFollowsTpsWhereItIsOn) {
  const std::string listEv = text(listRead(PlayerData{2, 20, {"a", "b"}}));
  const std::string tpsEv = text(TpsRead{{"20.0", "19.5", "20.0"}});
  const std::string noMspt = text(MsptRead{});
  const std::string paper =
      "§6Server tick times §e(§7avg§e/§7min§e/§7max§e)§6 from last 5s§7,§6 10s§7,§6 1m§e:\n"
      "§6◴ §a12.4§7/§a10.1§7/§e45.0§e, §a12.6§7/§a9.8§7/§c51.3§e, §a13.0§7/§a9.5§7/§c60.2\n";
  const std::string paperEv =
      text(MsptRead{MsptWindows{{{12.4, 10.1, 45.0}, {12.6, 9.8, 51.3}, {13.0, 9.5, 60.2}}}});
  const std::string tickQuery =
      "The game is running normallyTarget tick rate: 20.0 per second.\nAverage time per tick: "
      "12.3ms (Target: 50.0ms)";
  struct Case {
    const char* name;
    bool mspt;
    Reaction tps, answer;
    std::vector<std::string> commands;  // each poll's "list" left out
    std::vector<std::string> events;    // after the connection success
    std::string line;                   // logged once, or none
  };
  const Case cases[] = {
      {"paper", true, {Reaction::Answer, kTps}, {Reaction::Answer, paper},
       {"tps", "mspt", "tps", "mspt"}, {listEv, tpsEv, paperEv, listEv, tpsEv, paperEv}, ""},
      {"off", false, {Reaction::Answer, kTps}, {Reaction::Answer, paper}, {"tps", "tps"},
       {listEv, tpsEv, listEv, tpsEv}, ""},
      {"no such command", true, {Reaction::Answer, kTps},
       {Reaction::Answer, "Unknown command. Type \"/help\" for help.\n"}, {"tps", "mspt", "tps"},
       {listEv, tpsEv, noMspt, listEv, tpsEv},
       "[INFO] The server has no \"mspt\" command: MSPT is not read on this connection"},
      {"unreadable", true, {Reaction::Answer, kTps},
       {Reaction::Answer, "Server tick times (avg/min/max) from last 5s, 10s, 1m:\n◴ 12.4/10.1"},
       {"tps", "mspt", "tps", "mspt"}, {listEv, tpsEv, noMspt, listEv, tpsEv, noMspt},
       unreadableAnswerLine("mspt",
                            "Server tick times (avg/min/max) from last 5s, 10s, 1m:\n◴ 12.4/10.1") +
           " (MSPT left out; logged once per connection)"},
      {"tick query", true, kUnknown, {Reaction::Answer, paper}, {"tps", "tick query"},
       {listEv, listEv, text(TickTimesRead{{.tps = 20, .mspt = 12.3}})},
       "[INFO] TPS source: tick query"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    auto server = serve({{"list", {Reaction::Answer, kList}},
                         {"tps", c.tps},
                         {"mspt", c.answer},
                         {"tick query", {Reaction::Answer, tickQuery}}});
    startLoop(server->port(), c.mspt);
    ASSERT_EQ(waitForEvents(1), std::vector<std::string>{text(Connected{})});
    poller_->poll();
    poller_->poll();
    loop_ = {};
    std::vector<std::string> expected{text(Connected{})};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_THAT(waitForEvents(expected.size()), ElementsAreArray(expected));
    std::vector<std::string> sent;
    for (const std::string& command : commands()) {
      if (command != "list") sent.push_back(command);
    }
    EXPECT_EQ(sent, c.commands);
    EXPECT_EQ(server->accepted(), 1);
    EXPECT_EQ(counters_->commandErrors.load(), 0u);
    if (!c.line.empty()) {
      EXPECT_EQ(linesEndingWith(" " + c.line), 1u);
    }
  }
}

TEST_F(PollerTest, ARunIsSkippedWhileThePreviousOneWaits) {
  auto server =
      serve({{"list", {Reaction::Answer, kList, 150ms}}, {"tps", {Reaction::Answer, kTps}}});
  startLoop(server->port());
  ASSERT_EQ(waitForEvents(1).size(), 1u);
  std::thread slow([this] { poller_->poll(); });
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return !commands_.empty(); });
  }
  poller_->poll();  // the first run still waits for its "list" answer
  poller_->poll();
  slow.join();
  poller_->poll();  // the way is free again
  EXPECT_EQ(commands(), (std::vector<std::string>{"list", "tps", "list", "tps"}));
  EXPECT_EQ(waitForEvents(5).size(), 5u);
  // Logged once for the connection, not once per skip.
  EXPECT_EQ(linesEndingWith(
                " [INFO] Skipped a poll: the previous one still waits for the server's answer"),
            1u);
  EXPECT_EQ(server->accepted(), 1);
}

TEST_F(PollerTest, RefusedLoginsRepeatAfterAPause) {
  std::vector<int32_t> loginIds;
  FakeServer server([&](Peer& peer) {
    auto login = peer.read();
    if (!login) return;
    {
      std::lock_guard guard(mutex_);
      loginIds.push_back(login->ID);
    }
    peer.answer(-1, SERVERDATA_AUTH_RESPONSE, "");
  });
  startLoop(server.port());
  const auto events = waitForEvents(3);
  loop_ = {};
  ASSERT_GE(events.size(), 3u);
  for (const auto& event : events) {
    EXPECT_EQ(event, text(ConnectionError{"incorrect password"}));
  }
  EXPECT_EQ(counters_->connectsSucceeded.load(), 0u);
  EXPECT_EQ(counters_->connectsFailed[static_cast<size_t>(ConnectFailure::WrongPassword)].load(),
            events.size());
  // The IDs go on from one connection to the next: each attempt uses one, its login the next.
  {
    std::lock_guard guard(mutex_);
    ASSERT_EQ(loginIds.size(), events.size());
    for (size_t i = 0; i < loginIds.size(); ++i) EXPECT_EQ(loginIds[i], 2 * (i + 1)) << i;
  }
  // Each attempt: the connect line, the disconnect line once it has failed, and why it failed.
  const auto lines = logLines();
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines.size() % 3, 0u);
  const std::string why =
      connectFailureLine(ConnectFailure::WrongPassword, Error("incorrect password")) + "\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    const char* ends[] = {"...\n", "Trying to reconnect in 1 seconds...\n", why.c_str()};
    EXPECT_THAT(lines[i], EndsWith(ends[i % 3])) << i;
  }
}

TEST_F(PollerTest, RunOnAnEmptySlotSendsAndDeliversNothing) {
  startLoop(testing::closedPort());
  ASSERT_EQ(waitForEvents(1).size(), 1u);
  loop_ = {};
  const size_t before = waitForEvents(1).size();
  poller_->poll();
  EXPECT_EQ(waitForEvents(1).size(), before);
}

}  // namespace
}  // namespace corvane::rcon
