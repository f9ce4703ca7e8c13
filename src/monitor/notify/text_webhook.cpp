// Discord and Slack incoming webhooks: the message as the one text field of a post ("content" for
// Discord, "text" for Slack); detailed messages in each service's Markdown, whose bold marker is
// all that differs ("**" on Discord, "*" in Slack's mrkdwn).

#include "common/json.h"
#include "monitor/notify/channel.h"

namespace corvane::monitor::notify {
namespace {

class TextWebhook final : public HttpChannel {
 public:
  TextWebhook(std::string url, std::string name, std::string_view field, std::string_view bold)
      : HttpChannel(std::move(name)), url_(std::move(url)), field_(field), bold_(bold) {}

 protected:
  [[nodiscard]] Result<HttpPost> request(const Message& message,
                                         const WebhookClient&) const override {
    json::Writer out;
    out.beginObject().key(field_);
    out.string(message.detailed ? markdown(message, bold_, "\n") : message.text).endObject();
    return jsonPost(url_, out.finish());
  }

 private:
  std::string url_;
  std::string_view field_;
  std::string_view bold_;
};

}  // namespace

std::unique_ptr<Channel> makeDiscord(const config::ChannelConfig& entry, std::string name) {
  return std::make_unique<TextWebhook>(entry.Url, std::move(name), "content", "**");
}

std::unique_ptr<Channel> makeSlack(const config::ChannelConfig& entry, std::string name) {
  return std::make_unique<TextWebhook>(entry.Url, std::move(name), "text", "*");
}

}  // namespace corvane::monitor::notify
