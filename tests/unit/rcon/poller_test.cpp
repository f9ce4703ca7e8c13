#include "rcon/poller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "common/log.h"
#include "fake_server.h"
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
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 clock::TimePoint) override {
    wake.wait(lock);
  }
};

// What the fake server does with one command.
struct Reaction {
  enum { Answer, Close, Silent } kind;
  std::string text = "";
};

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

  void startLoop(uint16_t port) {
    poller_.emplace(PollerOptions{.host = "127.0.0.1",
                                  .port = port,
                                  .password = kPassword,
                                  .waitLimit = 300ms,
                                  .reconnectPause = 50ms},
                    [this](std::string_view event) {
                      std::lock_guard guard(mutex_);
                      events_.emplace_back(event);
                      changed_.notify_all();
                    });
    loop_ = std::jthread([this](std::stop_token stop) { poller_->run(cron_, stop); });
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

  // A server that accepts every login and reacts to commands as `reactions` says.
  std::unique_ptr<FakeServer> serve(std::map<std::string, Reaction> reactions) {
    return std::make_unique<FakeServer>([this, reactions](Peer& peer) {
      if (!peer.login()) return;
      while (auto request = peer.read()) {
        {
          std::lock_guard guard(mutex_);
          commands_.push_back(request->Body);
        }
        const Reaction& r = reactions.at(request->Body);
        if (r.kind == Reaction::Close) return;
        if (r.kind == Reaction::Answer) peer.answer(request->ID, 0, r.text);
      }
    });
  }

  NeverDue clock_;
  IntervalScheduler cron_{clock_};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_, logLines_, commands_;
  std::optional<Poller> poller_;
  std::jthread loop_;
};

TEST_F(PollerTest, PollOutcomes) {
  const std::string listEv = listEvent(PlayerData{2, 20, {"a", "b"}}).value();
  const std::string tpsEv = tpsEvent({"20.0", "19.5", "20.0"});
  struct Case {
    const char* name;
    Reaction list, tps;
    std::vector<std::string> commands;
    std::vector<std::string> events;  // after the connection success; ADDR is the server's
    bool reconnects;
  };
  const Case cases[] = {
      {"healthy",
       {Reaction::Answer, kList},
       {Reaction::Answer, kTps},
       {"list", "tps"},
       {listEv, tpsEv},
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
       {bareExecutionErrorEvent(), tpsEv},
       true},
      {"tps lacks a number",
       {Reaction::Answer, kList},
       {Reaction::Answer, "§a20.0, §a20.0"},
       {"list", "tps"},
       {listEv, bareExecutionErrorEvent()},
       true},
      {"list never answered",
       {Reaction::Silent},
       {Reaction::Answer, kTps},
       {"list"},
       {R"({"type": 4, "data": "Error executing command: read from ADDR: no answer within 300 ms"})"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard guard(mutex_);
      events_.clear();
      logLines_.clear();
      commands_.clear();
    }
    auto server = serve({{"list", c.list}, {"tps", c.tps}});
    startLoop(server->port());
    ASSERT_EQ(waitForEvents(1), std::vector<std::string>{connectionSuccessEvent()});
    poller_->poll();

    std::vector<std::string> expected{connectionSuccessEvent()};
    for (std::string event : c.events) {
      if (auto at = event.find("ADDR"); at != std::string::npos) {
        event.replace(at, 4, server->address());
      }
      expected.push_back(event);
    }
    if (c.reconnects) {
      expected.push_back(connectionSuccessEvent());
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
    for (const auto& line : lines) EXPECT_THAT(line, Not(HasSubstr(kPassword)));
  }
}

TEST_F(PollerTest, RefusedLoginsRepeatAfterAPause) {
  FakeServer server([](Peer& peer) { peer.login(false); });
  startLoop(server.port());
  const auto events = waitForEvents(3);
  loop_ = {};
  ASSERT_GE(events.size(), 3u);
  for (const auto& event : events) {
    EXPECT_EQ(event, connectionErrorEvent("incorrect password"));
  }
  // Each attempt: the connect line, then the disconnect line once it has failed.
  const auto lines = logLines();
  ASSERT_GE(lines.size(), 6u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i], EndsWith(i % 2 == 0 ? "...\n" : "Trying to reconnect in 1 seconds...\n"))
        << i;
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
