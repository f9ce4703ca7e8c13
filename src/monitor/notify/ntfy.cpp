// ntfy: the message published as JSON to the server's root, which names the topic; alerts at
// high priority with a warning tag, the rest at the default one. An access token goes as Bearer.
// The title is the first line and the message the rest; a message of one line goes whole in
// "message" under its kind, since ntfy shows an empty message as "triggered". ntfy keeps a
// message of up to 4,096 bytes as a message (a longer one becomes an attachment).

#include "common/joined.h"
#include "common/json.h"
#include "monitor/notify/channel.h"
#include "monitor/notify/fit.h"

namespace corvane::monitor::notify {
namespace {

class Ntfy final : public HttpChannel {
 public:
  Ntfy(config::ChannelConfig entry, std::string name)
      : HttpChannel(std::move(name)), entry_(std::move(entry)) {}

 protected:
  [[nodiscard]] Result<HttpPost> request(const Message& message,
                                         const WebhookClient&) const override {
    const bool alert = message.kind == alertKind(Alert::Offline);
    const bool oneLine = message.lines.empty();
    const std::string body =
        fitted(message, message.detailed ? markdownEscaped : nullptr,
               [oneLine](const Message& m) { return oneLine ? m.title : joined(m.lines, "\n"); },
               {4096, Count::Bytes});
    json::Writer out;
    out.beginObject().key("topic").string(entry_.Topic);
    out.key("title").string(oneLine ? kindText(message.facts.alert, message.language)
                                    : std::string_view(message.title));
    out.key("message").string(body);
    out.key("priority").integer(alert ? 4 : 3);
    out.key("tags").beginArray().string(alert ? "warning" : "white_check_mark").endArray();
    if (message.detailed) out.key("markdown").boolean(true);
    out.endObject();
    Result<HttpPost> post = jsonPost(entry_.Endpoint, out.finish());
    if (post && !entry_.Token.empty()) {
      post.value().headers.emplace_back("Authorization", "Bearer " + entry_.Token);
    }
    return post;
  }

 private:
  config::ChannelConfig entry_;
};

}  // namespace

std::unique_ptr<Channel> makeNtfy(const config::ChannelConfig& entry, std::string name) {
  return std::make_unique<Ntfy>(entry, std::move(name));
}

}  // namespace corvane::monitor::notify
