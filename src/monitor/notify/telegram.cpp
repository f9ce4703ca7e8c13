// Telegram bot: sendMessage to one chat; detailed messages in its HTML form, the title in bold.

#include "common/joined.h"
#include "common/json.h"
#include "monitor/notify/channel.h"
#include "monitor/notify/fit.h"

namespace corvane::monitor::notify {
namespace {

// sendMessage takes 1-4096 characters of text after its entities are parsed.
constexpr size_t kMostCharacters = 4096;

class Telegram final : public HttpChannel {
 public:
  Telegram(std::string url, std::string chatId, std::string name)
      : HttpChannel(std::move(name)), url_(std::move(url)), chatId_(std::move(chatId)) {}

 protected:
  [[nodiscard]] Result<HttpPost> request(const Message& message,
                                         const WebhookClient&) const override {
    json::Writer out;
    out.beginObject().key("chat_id").string(chatId_);
    if (message.detailed) {
      // The names are escaped as they go in; the rest of the text holds no "&", "<" or ">".
      const std::string html = fitted(
          message, htmlEscaped,
          [](const Message& m) { return "<b>" + m.title + "</b>\n" + joined(m.lines, "\n"); },
          [](const std::string& text) { return telegramVisibleLength(text) <= kMostCharacters; });
      out.key("parse_mode").string("HTML").key("text").string(html);
    } else {
      out.key("text").string(
          fitted(message, nullptr, plainText, {kMostCharacters, Count::Utf16Units}));
    }
    out.endObject();
    return jsonPost(url_, out.finish());
  }

  Status judge(const HttpAnswer& answer) const override {
    Result<boost::json::value> parsed = json::parse(answer.body);
    const boost::json::object* object = parsed ? parsed.value().if_object() : nullptr;
    const boost::json::value* ok = object ? object->if_contains("ok") : nullptr;
    if (ok != nullptr && ok->is_bool() && ok->get_bool()) return Status();
    if (Status status = expectSuccessStatus(answer); !status.ok()) return status;
    return Error("response error: " + shownAnswer(answer.body));
  }

 private:
  std::string url_;
  std::string chatId_;
};

}  // namespace

std::unique_ptr<Channel> makeTelegram(const config::ChannelConfig& entry, std::string name) {
  return std::make_unique<Telegram>(entry.Endpoint + "/bot" + entry.Token + "/sendMessage",
                                    entry.ChatId, std::move(name));
}

}  // namespace corvane::monitor::notify
