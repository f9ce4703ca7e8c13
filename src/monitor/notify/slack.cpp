// Slack incoming webhook: the message as its text, in Slack's own mrkdwn for detailed messages.

#include "common/json.h"
#include "monitor/notify/channel.h"

namespace corvane::monitor::notify {
namespace {

class Slack final : public HttpChannel {
 public:
  Slack(std::string url, std::string name) : HttpChannel(std::move(name)), url_(std::move(url)) {}

 protected:
  [[nodiscard]] Result<HttpPost> request(const Message& message,
                                         const WebhookClient&) const override {
    json::Writer out;
    out.beginObject().key("text");
    out.string(message.detailed ? markdown(message, "*", "\n") : message.text).endObject();
    return jsonPost(url_, out.finish());
  }

 private:
  std::string url_;
};

}  // namespace

std::unique_ptr<Channel> makeSlack(const config::ChannelConfig& entry, std::string name) {
  return std::make_unique<Slack>(entry.Url, std::move(name));
}

}  // namespace corvane::monitor::notify
