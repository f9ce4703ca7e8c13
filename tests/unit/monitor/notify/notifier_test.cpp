#include "monitor/notify/notifier.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "support/robot_endpoint.h"

namespace corvane::monitor::notify {
namespace {

using namespace std::chrono_literals;
using test::RobotAnswer;
using test::RobotEndpoint;

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::setSink([this](std::string_view line) {
      std::lock_guard guard(mutex_);
      lines_.emplace_back(line.substr(20));
    });
  }
  void TearDown() override { log::setSink({}); }

  std::vector<std::string> lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }

  static Message message(Alert alert, std::string_view language = "zh") {
    AlertFacts facts;
    facts.alert = alert;
    facts.time = "2026-12-21 13:00:19";
    return compose(facts, "classic", language);
  }

  static config::ChannelConfig discordAt(const RobotEndpoint& endpoint) {
    config::ChannelConfig entry;
    entry.Kind = "discord";
    entry.Url = endpoint.base() + "/api/webhooks/1/dc-secret";
    return entry;
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The robot of warn.dingtalkBot keeps its two lines; entries of warn.channels are named by kind
// and position, and no line shows an address or a token.
TEST_F(NotifierTest, LogsOneLinePerDeliveryWithoutSecrets) {
  RobotEndpoint robot;
  RobotEndpoint discord;
  RobotEndpoint broken(RobotAnswer{.status = 404, .body = "unknown webhook"});
  config::WarnConfig warn;
  warn.DingTalkBot = {.Enabled = true,
                      .AccessToken = "dt-secret",
                      .Secret = "dt-secret",
                      .AtMobile = "",
                      .Endpoint = robot.url()};
  warn.Channels = {discordAt(discord), discordAt(broken)};
  const Notifier notifier(warn);
  const std::vector<Delivery> outcomes = notifier.deliver(message(Alert::Offline));
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].channel, "钉钉机器人");
  EXPECT_EQ(outcomes[1].channel, "discord #1");
  EXPECT_EQ(outcomes[2].channel, "discord #2");
  EXPECT_TRUE(outcomes[0].result.ok());
  EXPECT_TRUE(outcomes[1].result.ok());
  ASSERT_FALSE(outcomes[2].result.ok());

  std::vector<std::string> logged = lines();
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "[ERROR] discord #2 failed [异常告警]: HTTP 404: unknown webhook\n",
                        "[INFO] discord #1 delivered [异常告警]\n",
                        "[INFO] 钉钉机器人推送[异常告警]成功\n",
                    }));
  for (const std::string& line : logged) EXPECT_EQ(line.find("secret"), std::string::npos);

  // Each outcome is counted by event name: the robot as "dingtalk", the entries by name,
  // failures first.
  std::vector<std::string> counted;
  for (const monitor::AlertCount& c : notifier.alertCounts().read()) {
    counted.push_back(c.kind + " " + c.channel + " " + (c.delivered ? "ok" : "failed") + " " +
                      std::to_string(c.count));
  }
  EXPECT_EQ(counted, (std::vector<std::string>{
                         "offline dingtalk ok 1",
                         "offline discord #1 ok 1",
                         "offline discord #2 failed 1",
                     }));

  // In English the channels' lines name the kind in English; the robot's lines stay as they are.
  const size_t before = lines().size();
  notifier.deliver(message(Alert::TpsRecovery, "en"));
  logged = lines();
  logged.erase(logged.begin(), logged.begin() + static_cast<std::ptrdiff_t>(before));
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "[ERROR] discord #2 failed [success]: HTTP 404: unknown webhook\n",
                        "[INFO] discord #1 delivered [success]\n",
                        "[INFO] 钉钉机器人推送[成功消息]成功\n",
                    }));

  // A failing robot keeps its own failure line.
  warn.DingTalkBot.AtMobile = "x";
  warn.Channels.clear();
  Notifier(warn).deliver(message(Alert::OnlineRecovery));
  EXPECT_EQ(lines().back(),
            "[ERROR] 钉钉机器人推送失败，原因:  parameter error, \"at\" parameter must be in "
            "\"*\" or mobile phone number format\n");
}

TEST_F(NotifierTest, NothingConfiguredSendsAndLogsNothing) {
  RobotEndpoint robot;
  config::WarnConfig warn;
  warn.DingTalkBot.Endpoint = robot.url();
  warn.DingTalkBot.AccessToken = "t";
  const Notifier notifier(warn);
  EXPECT_EQ(notifier.channels(), 0u);
  EXPECT_TRUE(notifier.deliver(message(Alert::Offline)).empty());
  EXPECT_TRUE(robot.requests().empty());
  EXPECT_TRUE(lines().empty());
}

// The channels of one message are sent at once: the second has its message while the first is
// still waiting for its answer, and the first one's failure keeps nothing from the others.
TEST_F(NotifierTest, SendsToEveryChannelInParallel) {
  auto hanging = std::make_unique<RobotEndpoint>(RobotAnswer{.hang = true});
  RobotEndpoint second;
  RobotEndpoint third;
  config::WarnConfig warn;
  warn.Channels = {discordAt(*hanging), discordAt(second), discordAt(third)};
  const Notifier notifier(warn, 60s);
  auto delivered =
      std::async(std::launch::async, [&] { return notifier.deliver(message(Alert::Offline)); });
  EXPECT_TRUE(second.waitForRequests(1, 20s));
  EXPECT_TRUE(third.waitForRequests(1, 20s));
  EXPECT_TRUE(hanging->waitForRequests(1, 20s));
  hanging.reset();  // the hanging answer ends with its connection
  const std::vector<Delivery> outcomes = delivered.get();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_FALSE(outcomes[0].result.ok());
  EXPECT_TRUE(outcomes[1].result.ok());
  EXPECT_TRUE(outcomes[2].result.ok());
}

// post returns at once, and each channel takes its messages in turn: a channel that hangs holds
// up its own next message, never another channel's; the notifier ends once its deliveries have.
TEST_F(NotifierTest, PostedMessagesQueuePerChannel) {
  auto hanging = std::make_unique<RobotEndpoint>(RobotAnswer{.hang = true});
  RobotEndpoint healthy;
  config::WarnConfig warn;
  warn.Channels = {discordAt(*hanging), discordAt(healthy)};
  auto notifier = std::make_shared<const Notifier>(warn, 60s);
  Notifier::post(notifier, message(Alert::Offline));
  Notifier::post(notifier, message(Alert::OnlineRecovery));
  EXPECT_TRUE(healthy.waitForRequests(2, 20s));
  EXPECT_TRUE(hanging->waitForRequests(1, 20s));
  EXPECT_EQ(hanging->requests().size(), 1u);  // the second waits for the first
  // The first fails as the endpoint goes, the second finds nobody listening.
  hanging.reset();
  notifier.reset();
  std::vector<std::string> logged = lines();
  std::sort(logged.begin(), logged.end());
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[0].rfind("[ERROR] discord #1 failed [异常告警]: ", 0), 0u) << logged[0];
  EXPECT_EQ(logged[1].rfind("[ERROR] discord #1 failed [成功消息]: ", 0), 0u) << logged[1];
  EXPECT_EQ(logged[2], "[INFO] discord #2 delivered [异常告警]\n");
  EXPECT_EQ(logged[3], "[INFO] discord #2 delivered [成功消息]\n");
}

}  // namespace
}  // namespace corvane::monitor::notify
