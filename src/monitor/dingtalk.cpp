#include "monitor/dingtalk.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <re2/re2.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/json.h"
#include "common/log.h"
#include "monitor/monitor.h"

namespace corvane::monitor {
namespace {

// More than any robot answer; a peer that sends without end is cut off here.
constexpr size_t kMaxAnswerBytes = 1 << 20;

struct CurlCloser {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string percentEncoded(CURL* curl, std::string_view text) {
  char* encoded = curl_easy_escape(curl, text.data(), static_cast<int>(text.size()));
  if (encoded == nullptr) return {};
  std::string out(encoded);
  curl_free(encoded);
  return out;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

struct Answer {
  std::string body;
  bool tooLong = false;
};

size_t collect(char* data, size_t size, size_t count, void* target) {
  auto* answer = static_cast<Answer*>(target);
  const size_t bytes = size * count;
  if (answer->body.size() + bytes > kMaxAnswerBytes) {
    answer->tooLong = true;
    return 0;  // makes libcurl end the transfer
  }
  answer->body.append(data, bytes);
  return bytes;
}

// Posts `body` to `url` and gives the whole answer body, whatever the status. The client's error
// texts name the address without its query.
Result<std::string> post(CURL* curl, const std::string& endpoint, const std::string& url,
                         const std::string& body, std::chrono::milliseconds timeout) {
  std::unique_ptr<curl_slist, CurlCloser> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  // No "Expect: 100-continue" pause before a longer body.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  char detail[CURL_ERROR_SIZE] = "";
  Answer answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  // Trust follows the host, and SSL_CERT_FILE / SSL_CERT_DIR when set, as OpenSSL's tools do.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
  }

  const CURLcode code = curl_easy_perform(curl);
  if (answer.tooLong) {
    return Error("reading the answer: longer than " + std::to_string(kMaxAnswerBytes) + " bytes");
  }
  if (code != CURLE_OK) {
    std::string reason = detail[0] != '\0' ? detail : curl_easy_strerror(code);
    replaceAll(reason, url, endpoint);
    replaceAll(reason, url.substr(endpoint.size()), "");
    return Error("Post \"" + endpoint + "\": " + reason);
  }
  return std::move(answer.body);
}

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
    return Error("response error: " + body);
  }
  return std::nullopt;
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<std::string> dingTalkBody(std::string_view message, std::string_view atMobile) {
  static const RE2 mobile(R"(^\+*\d{10,15}$)");
  json::Writer out;
  out.beginObject();
  if (atMobile == "*") {
    out.key("at").beginObject().key("isAtAll").boolean(true).endObject();
  } else if (!atMobile.empty()) {
    if (!RE2::FullMatch(atMobile, mobile)) {
      return Error(
          "parameter error, \"at\" parameter must be in \"*\" or mobile phone number format");
    }
    out.key("at").beginObject().key("atMobiles").beginArray().string(atMobile).endArray();
    out.key("isAtAll").boolean(false).endObject();
  }
  out.key("msgtype").string("text");
  out.key("text").beginObject().key("content").string(message).endObject();
  out.endObject();
  return out.finish();
}

std::string dingTalkSign(std::string_view timestamp, std::string_view secret) {
  const std::string signedText = std::string(timestamp) + "\n" + std::string(secret);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size(), digest,
       &digestLength);
  std::string base64(4 * ((digestLength + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                     static_cast<int>(digestLength));
  base64.resize(static_cast<size_t>(length));
  return base64;
}

Status sendDingTalk(const config::DingTalkBotConfig& bot, std::string_view message,
                    std::chrono::milliseconds timeout) {
  Result<std::string> body = dingTalkBody(message, bot.AtMobile);
  if (!body) return body.error();

  initCurlOnce();
  std::unique_ptr<CURL, CurlCloser> curl(curl_easy_init());
  if (!curl) return Error("cannot start an HTTP client");
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string timestamp =
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  // The robot service wants the values URL-encoded: a raw "+" of the signature reads as a blank.
  const std::string url =
      bot.Endpoint + "?access_token=" + percentEncoded(curl.get(), bot.AccessToken) +
      "&timestamp=" + timestamp +
      "&sign=" + percentEncoded(curl.get(), dingTalkSign(timestamp, bot.Secret));

  Result<std::string> answer = post(curl.get(), bot.Endpoint, url, body.value(), timeout);
  if (!answer) return answer.error();
  return checkAnswer(answer.value());
}

void pushDingTalkBot(std::string_view message, std::string_view msgtype) {
  const config::DingTalkBotConfig& bot = GlobalConfig.Warn.DingTalkBot;
  if (!bot.Enabled) return;
  if (Status error = sendDingTalk(bot, message)) {
    log::println("[ERROR] 钉钉机器人推送失败，原因: ", *error);
  } else {
    log::print("[INFO] 钉钉机器人推送[" + std::string(msgtype) + "]成功");
  }
}

}  // namespace corvane::monitor
