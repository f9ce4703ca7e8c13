// Discord webhook: the message as the content of one post; Discord renders its Markdown.

#include "common/json.h"
#include "monitor/notify/channel.h"

namespace corvane::monitor::notify {
namespace {

class Discord final : public HttpChannel {
 public:
  Discord(std::string url, std::string name) : HttpChannel(std::move(name)), url_(std::move(url)) {}

 protected:
  [[nodiscard]] Result<HttpPost> request(const Message& message,
                                         const WebhookClient&) const override {
    json::Writer out;
    out.beginObject().key("content");
    out.string(message.detailed ? markdown(message, "**", "\n") : message.text).endObject();
    return jsonPost(url_, out.finish());
  }

 private:
  std::string url_;
};

}  // namespace

std::unique_ptr<Channel> makeDiscord(const config::ChannelConfig& entry, std::string name) {
  return std::make_unique<Discord>(entry.Url, std::move(name));
}

}  // namespace corvane::monitor::notify
