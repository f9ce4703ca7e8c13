// Discord and Slack incoming webhooks: the message as the one text field of a post ("content" for
// Discord, "text" for Slack); detailed messages in each service's Markdown, whose bold marker and
// escaping differ ("**" and backslashes on Discord, "*" and entities in Slack's mrkdwn). Each
// keeps to its service's length: Discord's content holds 2,000 characters; Slack asks for at
// most 4,000 in a message's text.

#include "common/json.h"
#include "monitor/notify/channel.h"
#include "monitor/notify/fit.h"

namespace corvane::monitor::notify {
namespace {

struct Service {
  std::string_view field;
  std::string_view bold;
  Escape escape;
  Limit limit;
  bool quietMentions;  // Discord: no name in a message pings anyone
};

constexpr Service kDiscord{"content", "**", markdownEscaped, {2000, Count::Utf16Units}, true};
constexpr Service kSlack{"text", "*", slackEscaped, {4000, Count::Utf16Units}, false};

class TextWebhook final : public HttpChannel {
 public:
  TextWebhook(std::string url, std::string name, const Service& service)
      : HttpChannel(std::move(name)), url_(std::move(url)), service_(service) {}

 protected:
  [[nodiscard]] Result<HttpPost> request(const Message& message,
                                         const WebhookClient&) const override {
    const std::string text =
        message.detailed
            ? fitted(
                  message, service_.escape,
                  [this](const Message& m) { return markdown(m, service_.bold, "\n"); },
                  service_.limit)
            : fitted(message, nullptr, plainText, service_.limit);
    json::Writer out;
    out.beginObject().key(service_.field).string(text);
    if (service_.quietMentions) {
      out.key("allowed_mentions").beginObject().key("parse").beginArray().endArray().endObject();
    }
    out.endObject();
    return jsonPost(url_, out.finish());
  }

 private:
  std::string url_;
  const Service& service_;
};

}  // namespace

std::unique_ptr<Channel> makeDiscord(const config::ChannelConfig& entry, std::string name) {
  return std::make_unique<TextWebhook>(entry.Url, std::move(name), kDiscord);
}

std::unique_ptr<Channel> makeSlack(const config::ChannelConfig& entry, std::string name) {
  return std::make_unique<TextWebhook>(entry.Url, std::move(name), kSlack);
}

}  // namespace corvane::monitor::notify
