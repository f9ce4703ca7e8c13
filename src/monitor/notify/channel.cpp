#include "monitor/notify/channel.h"

#include <algorithm>
#include <array>

#include "common/json.h"
#include "common/log_text.h"
#include "config/channel_kinds.h"

namespace corvane::monitor::notify {
std::string plainText(const Message& message) { return message.text; }

std::string shownAnswer(const std::string& body) {
  constexpr size_t kShownAnswerBytes = 200;
  std::string shown = escapedForLog(std::string_view(body).substr(0, kShownAnswerBytes));
  return body.size() <= kShownAnswerBytes ? shown : shown + "...";
}

Status HttpChannel::send(const Message& message, std::chrono::milliseconds timeout) const {
  Result<const WebhookClient*> client = WebhookClient::get();
  if (!client) return client.error();
  Result<HttpPost> post = request(message, *client.value());
  if (!post) return post.error();
  post.value().shownAs = name();
  Result<HttpAnswer> answer = client.value()->post(post.value(), timeout);
  if (!answer) return answer.error();
  return judge(answer.value());
}

Status HttpChannel::judge(const HttpAnswer& answer) const { return expectSuccessStatus(answer); }

Result<HttpPost> jsonPost(std::string url, Result<std::string> body) {
  if (!body) return body.error();
  HttpPost post;
  post.url = std::move(url);
  post.body = std::move(body.value());
  return post;
}

Status expectSuccessStatus(const HttpAnswer& answer) {
  if (answer.status >= 200 && answer.status < 300) return Status();
  return Error("HTTP " + std::to_string(answer.status) + ": " + shownAnswer(answer.body));
}

Status expectZero(const HttpAnswer& answer, std::string_view name, bool absentIsZero) {
  Result<boost::json::value> parsed = json::parse(answer.body);
  const boost::json::object* object = parsed ? parsed.value().if_object() : nullptr;
  if (object == nullptr) {
    return Error("HTTP " + std::to_string(answer.status) +
                 ", not a JSON object: " + shownAnswer(answer.body));
  }
  const boost::json::value* code = object->if_contains(name);
  if (code == nullptr && absentIsZero) return Status();
  if (code != nullptr && code->is_int64() && code->get_int64() == 0) return Status();
  return Error("response error: " + shownAnswer(answer.body));
}

// The makers, each defined in its kind's own file.
std::unique_ptr<Channel> makeDingTalk(const config::ChannelConfig& entry, std::string name);
std::unique_ptr<Channel> makeFeishu(const config::ChannelConfig& entry, std::string name);
std::unique_ptr<Channel> makeWeCom(const config::ChannelConfig& entry, std::string name);
std::unique_ptr<Channel> makeDiscord(const config::ChannelConfig& entry, std::string name);
std::unique_ptr<Channel> makeSlack(const config::ChannelConfig& entry, std::string name);
std::unique_ptr<Channel> makeTelegram(const config::ChannelConfig& entry, std::string name);
std::unique_ptr<Channel> makeNtfy(const config::ChannelConfig& entry, std::string name);
std::unique_ptr<Channel> makeJsonWebhook(const config::ChannelConfig& entry, std::string name);
std::unique_ptr<Channel> makeApprise(const config::ChannelConfig& entry, std::string name);

namespace {

using Maker = std::unique_ptr<Channel> (*)(const config::ChannelConfig& entry, std::string name);

struct KindMaker {
  std::string_view kind;
  Maker make;
};

// One maker for each row of config::kChannelKinds, in its order.
constexpr std::array kMakers = {
    KindMaker{"dingtalk", makeDingTalk}, KindMaker{"feishu", makeFeishu},
    KindMaker{"wecom", makeWeCom},       KindMaker{"discord", makeDiscord},
    KindMaker{"slack", makeSlack},       KindMaker{"telegram", makeTelegram},
    KindMaker{"ntfy", makeNtfy},         KindMaker{"webhook", makeJsonWebhook},
    KindMaker{"apprise", makeApprise},
};

consteval bool everyKindHasItsMaker() {
  if (kMakers.size() != config::kChannelKinds.size()) return false;
  for (size_t i = 0; i < kMakers.size(); ++i) {
    if (kMakers[i].kind != config::kChannelKinds[i].name) return false;
  }
  return true;
}
static_assert(everyKindHasItsMaker(),
              "each row of config::kChannelKinds needs its maker in kMakers, in the same order");

}  // namespace

std::unique_ptr<Channel> makeChannel(const config::ChannelConfig& entry, size_t position) {
  const auto maker = std::find_if(kMakers.begin(), kMakers.end(),
                                  [&](const KindMaker& m) { return m.kind == entry.Kind; });
  if (maker == kMakers.end()) return nullptr;
  return maker->make(entry, entry.Kind + " #" + std::to_string(position));
}

}  // namespace corvane::monitor::notify
