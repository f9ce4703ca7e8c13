// Feishu / Lark custom bot: a text message, or a rich-text post for detailed messages. With a
// secret the body carries the time in seconds and its signature: the Base64 HMAC-SHA256 keyed
// with timestamp + "\n" + secret, over nothing.

#include <chrono>

#include "common/json.h"
#include "monitor/notify/channel.h"

namespace corvane::monitor::notify {
namespace {

class Feishu final : public HttpChannel {
 public:
  Feishu(std::string url, std::string secret, std::string name)
      : HttpChannel(std::move(name)), url_(std::move(url)), secret_(std::move(secret)) {}

 protected:
  [[nodiscard]] Result<HttpPost> request(const Message& message,
                                         const WebhookClient& client) const override {
    json::Writer out;
    out.beginObject();
    if (!secret_.empty()) {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      const std::string timestamp =
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
      out.key("timestamp").string(timestamp);
      out.key("sign").string(client.hmacSha256Base64(timestamp + "\n" + secret_, ""));
    }
    if (!message.detailed) {
      out.key("msg_type").string("text");
      out.key("content").beginObject().key("text").string(message.text).endObject();
    } else {
      out.key("msg_type").string("post");
      out.key("content").beginObject().key("post").beginObject();
      out.key(message.language == "en" ? "en_us" : "zh_cn").beginObject();
      out.key("title").string(message.title).key("content").beginArray();
      for (const std::string& line : message.lines) {
        out.beginArray().beginObject().key("tag").string("text").key("text").string(line);
        out.endObject().endArray();
      }
      out.endArray().endObject().endObject().endObject();
    }
    out.endObject();
    return jsonPost(url_, out.finish());
  }

  Status judge(const HttpAnswer& answer) const override {
    // Current answers carry "code"; older ones "StatusCode".
    if (expectZero(answer, "code", false) == std::nullopt) return std::nullopt;
    return expectZero(answer, "StatusCode", false);
  }

 private:
  std::string url_;
  std::string secret_;
};

}  // namespace

std::unique_ptr<Channel> makeFeishu(const config::ChannelConfig& entry, std::string name) {
  return std::make_unique<Feishu>(entry.Url, entry.Secret, std::move(name));
}

}  // namespace corvane::monitor::notify
