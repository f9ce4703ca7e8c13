#include "monitor/dingtalk.h"

#include <re2/re2.h>

#include "common/json.h"
#include "common/log_text.h"
#include "monitor/webhook_client.h"

namespace corvane::monitor {
namespace {

// The robot's answer: a JSON object whose integer "errcode" (0 when absent) is 0 on success.
Status checkAnswer(const std::string& body) {
  Result<boost::json::value> answer = json::parse(body);
  if (!answer) return answer.error();
  const boost::json::object* object = answer.value().if_object();
  if (object == nullptr) return Error("invalid answer: not a JSON object");
  const boost::json::value* errcode = object->if_contains("errcode");
  if (errcode != nullptr && !errcode->is_int64() && !errcode->is_uint64()) {
    return Error("invalid answer: \"errcode\" is not an integer");
  }
  if (errcode != nullptr && !(errcode->is_int64() && errcode->get_int64() == 0)) {
    return Error("response error: " + escapedForLog(body));
  }
  return Status();
}

std::string signWith(const WebhookClient& client, std::string_view timestamp,
                     std::string_view secret) {
  return client.hmacSha256Base64(secret, std::string(timestamp) + "\n" + std::string(secret));
}

}  // namespace

Result<std::string> dingTalkBody(std::string_view message, std::string_view atMobile,
                                 std::string_view markdownTitle) {
  static const RE2 kMobile(R"(^\+*\d{10,15}$)");
  json::Writer out;
  out.beginObject();
  if (atMobile == "*") {
    out.key("at").beginObject().key("isAtAll").boolean(true).endObject();
  } else if (!atMobile.empty()) {
    if (!RE2::FullMatch(atMobile, kMobile)) {
      return Error(
          "parameter error, \"at\" parameter must be in \"*\" or mobile phone number format");
    }
    out.key("at").beginObject().key("atMobiles").beginArray().string(atMobile).endArray();
    out.key("isAtAll").boolean(false).endObject();
  }
  if (!markdownTitle.empty()) {
    out.key("markdown").beginObject().key("text").string(message);
    out.key("title").string(markdownTitle).endObject();
    out.key("msgtype").string("markdown");
  } else {
    out.key("msgtype").string("text");
    out.key("text").beginObject().key("content").string(message).endObject();
  }
  out.endObject();
  return out.finish();
}

Result<std::string> dingTalkSign(std::string_view timestamp, std::string_view secret) {
  Result<const WebhookClient*> client = WebhookClient::get();
  if (!client) return client.error();
  return signWith(*client.value(), timestamp, secret);
}

Status sendDingTalk(const config::DingTalkBotConfig& bot, std::string_view message,
                    std::chrono::milliseconds timeout, std::string_view markdownTitle) {
  Result<std::string> body = dingTalkBody(message, bot.AtMobile, markdownTitle);
  if (!body) return body.error();

  Result<const WebhookClient*> client = WebhookClient::get();
  if (!client) return client.error();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string timestamp =
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  // The robot service wants the values URL-encoded: a raw "+" of the signature reads as a blank.
  const WebhookClient& web = *client.value();
  const std::string query = "?access_token=" + web.percentEncoded(bot.AccessToken) +
                            "&timestamp=" + timestamp +
                            "&sign=" + web.percentEncoded(signWith(web, timestamp, bot.Secret));

  Result<std::string> answer = web.postJson(bot.Endpoint, query, body.value(), timeout);
  if (!answer) return answer.error();
  return checkAnswer(answer.value());
}

std::string dingTalkDeliveredLine(std::string_view msgtype) {
  return "[INFO] 钉钉机器人推送[" + std::string(msgtype) + "]成功";
}

}  // namespace corvane::monitor
