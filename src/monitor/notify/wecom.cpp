// WeCom (企业微信) group robot: a text message, or Markdown for detailed messages, posted to the
// robot's address with its key in the query. Its content holds at most 2,048 bytes of text or
// 4,096 bytes of Markdown.

#include "common/json.h"
#include "monitor/notify/channel.h"
#include "monitor/notify/fit.h"

namespace corvane::monitor::notify {
namespace {

class WeCom final : public HttpChannel {
 public:
  WeCom(std::string url, std::string name) : HttpChannel(std::move(name)), url_(std::move(url)) {}

 protected:
  [[nodiscard]] Result<HttpPost> request(const Message& message,
                                         const WebhookClient&) const override {
    json::Writer out;
    const char* type = message.detailed ? "markdown" : "text";
    out.beginObject().key("msgtype").string(type);
    out.key(type).beginObject().key("content");
    out.string(message.detailed ? fitted(message, markdownEscaped,
                                         [](const Message& m) { return markdown(m, "**", "\n"); },
                                         {4096, Count::Bytes})
                                : fitted(message, nullptr, plainText, {2048, Count::Bytes}));
    out.endObject().endObject();
    return jsonPost(url_, out.finish());
  }

  Status judge(const HttpAnswer& answer) const override {
    return expectZero(answer, "errcode", false);
  }

 private:
  std::string url_;
};

}  // namespace

std::unique_ptr<Channel> makeWeCom(const config::ChannelConfig& entry, std::string name) {
  return std::make_unique<WeCom>(entry.Endpoint + "?key=" + entry.Key, std::move(name));
}

}  // namespace corvane::monitor::notify
