// What the DingTalk robot answers. The first input byte chooses the form: even, the rest is the
// body of a well-formed 200 answer; odd, the rest is the whole answer as the robot sends it
// (status line, headers and body). Whatever arrives, the error text must not carry the request's
// query, where the access token and the signature stand.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "monitor/dingtalk.h"
#include "support/fuzz_support.h"

namespace {

using namespace corvane;

constexpr std::string_view kToken = "fuzz-access-token";

fuzz::ScriptedPeer& robot() {
  static fuzz::ScriptedPeer p;
  return p;
}

// Whether `text` shows the access token or a signature.
bool showsQuery(std::string_view text) {
  return text.find(kToken) != std::string_view::npos ||
         text.find("sign=") != std::string_view::npos;
}

std::string answerFrom(std::string_view input) {
  if (input.empty()) return {};
  const bool raw = (input[0] & 1) != 0;
  input.remove_prefix(1);
  if (raw) return std::string(input);
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(input.size()) + "\r\n\r\n" + std::string(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer = answerFrom({reinterpret_cast<const char*>(data), size});
  robot().setScript(answer);
  config::DingTalkBotConfig bot;
  bot.Enabled = true;
  bot.AccessToken = kToken;
  bot.Secret = "fuzz-secret";
  bot.Endpoint = "http://127.0.0.1:" + std::to_string(robot().port()) + "/robot/send";
  const Status failed = monitor::sendDingTalk(
      bot, "【恢复】服务器已恢复在线\n时间：2024-05-01 08:00:00", fuzz::kWaitBound);
  if (!failed.ok() && showsQuery(failed.error().text()) && !showsQuery(answer)) {
    fuzz::finding("a robot error text that shows the request's query");
  }
  return 0;
}
