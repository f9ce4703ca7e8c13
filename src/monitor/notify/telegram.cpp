// Telegram bot: sendMessage to one chat; detailed messages in its HTML form, the title in bold.

#include "common/json.h"
#include "monitor/notify/channel.h"

namespace corvane::monitor::notify {
namespace {

// The three characters Telegram's HTML form reserves.
std::string htmlEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += "&amp;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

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
      std::string html = "<b>" + htmlEscaped(message.title) + "</b>";
      for (const std::string& line : message.lines) html += "\n" + htmlEscaped(line);
      out.key("parse_mode").string("HTML").key("text").string(html);
    } else {
      out.key("text").string(message.text);
    }
    out.endObject();
    return jsonPost(url_, out.finish());
  }

  Status judge(const HttpAnswer& answer) const override {
    Result<boost::json::value> parsed = json::parse(answer.body);
    const boost::json::object* object = parsed ? parsed.value().if_object() : nullptr;
    const boost::json::value* ok = object ? object->if_contains("ok") : nullptr;
    if (ok != nullptr && ok->is_bool() && ok->get_bool()) return std::nullopt;
    if (Status status = expectSuccessStatus(answer)) return status;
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
