#pragma once
// A channel: one place an alert is delivered to. Each kind lives in a file of its own and is made
// from its entry of warn.channels; the notifier alone calls them.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config/config.h"
#include "monitor/dingtalk.h"
#include "monitor/notify/message.h"
#include "monitor/webhook_client.h"

namespace corvane::monitor::notify {

// The bound on one whole delivery: connect, TLS, the answer (or the apprise command); the same
// as the robot's.
inline constexpr std::chrono::milliseconds kDeliveryTimeout = kRobotTimeout;

// The command of apprise channels, looked up on PATH.
inline constexpr const char* kAppriseCommand = "apprise";

class Channel {
 public:
  explicit Channel(std::string name) : name_(std::move(name)) {}
  virtual ~Channel() = default;

  // How log lines and --test-alert name the channel: its kind and position ("discord #2"),
  // never an address, a token or a key.
  [[nodiscard]] const std::string& name() const { return name_; }

  // Delivers `message` within `timeout`; the error never holds a secret.
  virtual Status send(const Message& message, std::chrono::milliseconds timeout) const = 0;

 private:
  std::string name_;
};

// A channel that is one HTTP POST: the request of a message, and the judgement of the answer.
class HttpChannel : public Channel {
 public:
  using Channel::Channel;
  Status send(const Message& message, std::chrono::milliseconds timeout) const final;

 protected:
  // The post of `message`, or why it could not be written.
  [[nodiscard]] virtual Result<HttpPost> request(const Message& message,
                                                 const WebhookClient& client) const = 0;
  // A 2xx status by default.
  virtual Status judge(const HttpAnswer& answer) const;
};

// The channel of one warn.channels entry (its kind checked by the configuration), named
// "<kind> #<position>", position counted from 1; nullptr for a kind without a maker. Each kind's
// file defines its maker, which channel.cpp pairs with the kind's row of config::kChannelKinds.
std::unique_ptr<Channel> makeChannel(const config::ChannelConfig& entry, size_t position);

// The robot of warn.dingtalkBot, named "钉钉机器人".
std::unique_ptr<Channel> makeDingTalkBot(const config::DingTalkBotConfig& bot);

// Helpers of the HTTP channels.
// A JSON post of `body` to `url`, or the writer's failure.
Result<HttpPost> jsonPost(std::string url, Result<std::string> body);
// A JSON answer that is an object whose integer member `name` is 0 (absent counts as 0 when
// `absentIsZero`); otherwise "response error: " + the body.
Status expectZero(const HttpAnswer& answer, std::string_view name, bool absentIsZero);
// An answer whose status is not 2xx: "HTTP <status>: " + the start of its body.
Status expectSuccessStatus(const HttpAnswer& answer);
// The start of an answer's body as a failure line shows it: every control byte escaped, so the
// answer stays on its line and forges none, and no whole page logged.
std::string shownAnswer(const std::string& body);
// The message as plain text: the rendering of channels without markup.
std::string plainText(const Message& message);

}  // namespace corvane::monitor::notify
