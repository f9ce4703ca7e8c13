// DingTalk group robot: the signed text message, or Markdown for detailed messages, with the
// names escaped and the Markdown within the robot's length. The classic texts go as they are.

#include "monitor/dingtalk.h"

#include "monitor/notify/channel.h"
#include "monitor/notify/fit.h"

namespace corvane::monitor::notify {
namespace {

// The robot's documents name no length for a message; its Markdown is kept to the 20 KB that
// Feishu's robot documents, well past any alert that names its players in full.
constexpr size_t kMostMarkdownBytes = 20000;

class DingTalk final : public Channel {
 public:
  DingTalk(config::DingTalkBotConfig bot, std::string name)
      : Channel(std::move(name)), bot_(std::move(bot)) {}

  Status send(const Message& message, std::chrono::milliseconds timeout) const override {
    if (!message.detailed) return sendDingTalk(bot_, message.text, timeout);
    const std::string text =
        fitted(message, markdownEscaped, [](const Message& m) { return markdown(m); },
               {kMostMarkdownBytes, Count::Bytes});
    return sendDingTalk(bot_, text, timeout, message.title);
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
