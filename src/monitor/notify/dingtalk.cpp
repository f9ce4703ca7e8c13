// DingTalk group robot: the signed text message, or Markdown for detailed messages.

#include "monitor/dingtalk.h"

#include "monitor/notify/channel.h"

namespace corvane::monitor::notify {
namespace {

// Derives from Channel directly: sendDingTalk makes the whole delivery, and its Status is returned
// unchanged.
class DingTalk final : public Channel {
 public:
  DingTalk(config::DingTalkBotConfig bot, std::string name)
      : Channel(std::move(name)), bot_(std::move(bot)) {}

  Status send(const Message& message, std::chrono::milliseconds timeout) const override {
    if (!message.detailed) return sendDingTalk(bot_, message.text, timeout);
    // Only the Markdown form passes a title of its own; the plain text already begins with it.
    return sendDingTalk(bot_, markdown(message), timeout, message.title);
  }

 private:
  config::DingTalkBotConfig bot_;
};

}  // namespace

std::unique_ptr<Channel> makeDingTalk(const config::ChannelConfig& entry, std::string name) {
  // The entry is copied into the robot's settings type, so that both makers build the same class.
  config::DingTalkBotConfig bot{.Enabled = true,
                                .AccessToken = entry.AccessToken,
                                .Secret = entry.Secret,
                                .AtMobile = entry.AtMobile,
                                .Endpoint = entry.Endpoint};
  return std::make_unique<DingTalk>(std::move(bot), std::move(name));
}

std::unique_ptr<Channel> makeDingTalkBot(const config::DingTalkBotConfig& bot) {
  // The channel keeps its own copy of the settings, so `bot` need not outlive it.
  return std::make_unique<DingTalk>(bot, "钉钉机器人");
}

}  // namespace corvane::monitor::notify
