// Feishu / Lark custom bot: a text message, or a rich-text post for detailed messages. With a
// secret the body carries the time in seconds and its signature: the Base64 HMAC-SHA256 keyed
// with timestamp + "\n" + secret, over nothing.

#include <chrono>
#include <optional>

#include "common/json.h"
#include "monitor/notify/channel.h"
#include "monitor/notify/fit.h"

namespace corvane::monitor::notify {
namespace {

// A custom bot's request body holds at most 20 KB.
constexpr size_t kMostBodyBytes = 20000;

struct Signature {
  std::string timestamp;
  std::string sign;
};

// The body of `message`, with the signature's members (when there is a secret) first.
std::string body(const Message& message, const std::optional<Signature>& signature) {
  json::Writer out;
  out.beginObject();
  if (signature) {
    out.key("timestamp").string(signature->timestamp).key("sign").string(signature->sign);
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
  Result<std::string> text = out.finish();  // texts alone, which cannot fail
  return text ? std::move(text).value() : std::string();
}

class Feishu final : public HttpChannel {
 public:
  Feishu(std::string url, std::string secret, std::string name)
      : HttpChannel(std::move(name)), url_(std::move(url)), secret_(std::move(secret)) {}

 protected:
  [[nodiscard]] Result<HttpPost> request(const Message& message,
                                         const WebhookClient& client) const override {
    std::optional<Signature> signature;
    if (!secret_.empty()) {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      std::string timestamp =
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
      std::string sign = client.hmacSha256Base64(timestamp + "\n" + secret_, "");
      signature = Signature{std::move(timestamp), std::move(sign)};
    }
    // The whole body counts: its rich text holds plain text, which needs no escaping.
    return jsonPost(url_,
                    fitted(message, nullptr, [&](const Message& m) { return body(m, signature); },
                           {kMostBodyBytes, Count::Bytes}));
  }

  Status judge(const HttpAnswer& answer) const override {
    // Current answers carry "code"; older ones "StatusCode".
    if (expectZero(answer, "code", false).ok()) return Status();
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
