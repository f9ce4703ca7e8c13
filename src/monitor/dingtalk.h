#pragma once
// The DingTalk group robot: one signed request per message. Nothing is queued, retried or
// remembered.

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config/config.h"

namespace corvane::monitor {

// The bound on one whole exchange with the robot: the start-up and the sampler wait for it.
inline constexpr std::chrono::milliseconds kRobotTimeout{10000};

// The two log lines of the robot of warn.dingtalkBot.
std::string dingTalkDeliveredLine(std::string_view msgtype);
inline constexpr std::string_view kDingTalkFailure = "[ERROR] 钉钉机器人推送失败，原因: ";

// The send step: checks the mention, signs and posts the message, and reads the robot's answer.
// The error texts never hold the request's query, so neither token nor signature reaches a log.
// The HTTPS client is loaded at the first send that gets past the mention check.
// With a `markdownTitle` the message goes as Markdown under that title.
Status sendDingTalk(const config::DingTalkBotConfig& bot, std::string_view message,
                    std::chrono::milliseconds timeout = kRobotTimeout,
                    std::string_view markdownTitle = {});

// The request body: {"at":...,"msgtype":"text","text":{"content":message}}, compact and
// HTML-escaped; "at" only when `atMobile` is not empty, and `atMobile` is "*" or a mobile number.
// With a `markdownTitle`: {"at":...,"markdown":{"text":message,"title":...},"msgtype":"markdown"}.
Result<std::string> dingTalkBody(std::string_view message, std::string_view atMobile,
                                 std::string_view markdownTitle = {});

// Base64 of HMAC-SHA256 over timestamp + "\n" + secret, keyed with the secret; an error when the
// library that computes it cannot be loaded.
Result<std::string> dingTalkSign(std::string_view timestamp, std::string_view secret);

}  // namespace corvane::monitor
