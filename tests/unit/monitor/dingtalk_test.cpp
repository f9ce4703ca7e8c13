#include "monitor/dingtalk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/robot_endpoint.h"

namespace corvane::monitor {
namespace {

using namespace std::chrono_literals;
using test::RobotAnswer;
using test::RobotEndpoint;

config::DingTalkBotConfig botFor(const RobotEndpoint& robot) {
  config::DingTalkBotConfig bot;
  bot.Enabled = true;
  bot.AccessToken = "tok+en/=&1";
  bot.Secret = "SEC0123456789abcdef";
  bot.Endpoint = robot.url();
  return bot;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The query of a request target as (name, raw value) pairs, in order.
std::vector<std::pair<std::string, std::string>> queryOf(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string_view query = std::string_view(target).substr(target.find('?') + 1);
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    const size_t equals = pair.find('=');
    pairs.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
  }
  return pairs;
}

TEST(DingTalkBody, IsCompactSortedAndHtmlEscaped) {
  struct Case {
    const char* message;
    const char* atMobile;
    const char* body;
    const char* markdownTitle = "";
  };
  const Case cases[] = {
      {"a<b>&c\n时间：x\u2028", "",
       R"({"msgtype":"text","text":{"content":"a\u003cb\u003e\u0026c\n时间：x\u2028"}})"},
      {"m", "*", R"({"at":{"isAtAll":true},"msgtype":"text","text":{"content":"m"}})"},
      {"m", "13800138000",
       R"({"at":{"atMobiles":["13800138000"],"isAtAll":false},"msgtype":"text",)"
       R"("text":{"content":"m"}})"},
      {"m", "+8613800138000",
       R"({"at":{"atMobiles":["+8613800138000"],"isAtAll":false},"msgtype":"text",)"
       R"("text":{"content":"m"}})"},
      {"m", "+++8613800138000",
       R"({"at":{"atMobiles":["+++8613800138000"],"isAtAll":false},"msgtype":"text",)"
       R"("text":{"content":"m"}})"},
      {"**t**\n\nx", "*",
       R"({"at":{"isAtAll":true},"markdown":{"text":"**t**\n\nx","title":"t"},"msgtype":"markdown"})",
       "t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.atMobile);
    const Result<std::string> body = dingTalkBody(c.message, c.atMobile, c.markdownTitle);
    ASSERT_TRUE(body.ok()) << body.error().text();
    EXPECT_EQ(body.value(), c.body);
  }
}

TEST(DingTalkBody, RefusesAMentionThatIsNeitherEveryoneNorAMobileNumber) {
  for (const char* atMobile :
       {"138001380", "1380013800012345", "1380013 8000", "138-0013-8000", "* ", " *",
        "13800138000\n", "+-13800138000", "１３８００１３８０００"}) {
    SCOPED_TRACE(atMobile);
    const Result<std::string> body = dingTalkBody("m", atMobile);
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().text(),
              R"(parameter error, "at" parameter must be in "*" or mobile phone number format)");
  }
}

TEST(DingTalkSign, MatchesAnIndependentHmac) {
  // Values from Python: base64.b64encode(hmac.new(secret, ts + "\n" + secret, sha256).digest())
  EXPECT_EQ(dingTalkSign("1700000000000", "SEC0123456789abcdef").value(),
            "TSZbRFUuvaSQaRKUpF970OPCb2/LcQAP3wOvwZIzBZk=");
  EXPECT_EQ(dingTalkSign("1700000000000", "").value(),
            "wQEehkxzIwBWYeCJy+ICeNfgZqNPmpFiMFDT6Qxm81Y=");
  EXPECT_EQ(dingTalkSign("1714564810123", "s3cr3t").value(),
            "HiULWD876bmVstgd2BOfeKPFIzjaLHrrG5A0+OcYIQ0=");
}

TEST(SendDingTalk, PostsTheSignedRequest) {
  RobotEndpoint robot;
  config::DingTalkBotConfig bot = botFor(robot);
  bot.AtMobile = "*";
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(sendDingTalk(bot, "hello\n世界").ok());
  const auto after = std::chrono::system_clock::now();

  const std::vector<test::RobotRequest> requests = robot.requests();
  ASSERT_EQ(requests.size(), 1u);
  const test::RobotRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.contentType, "application/json");
  EXPECT_EQ(request.body, dingTalkBody("hello\n世界", "*").value());
  EXPECT_EQ(request.target.substr(0, request.target.find('?')), "/robot/send");

  const auto query = queryOf(request.target);
  ASSERT_EQ(query.size(), 3u);
  EXPECT_EQ(query[0].first, "access_token");
  EXPECT_EQ(query[1].first, "timestamp");
  EXPECT_EQ(query[2].first, "sign");
  // Values are percent-encoded: nothing in them reads as a separator or a blank.
  for (const auto& [name, value] : query) {
    EXPECT_EQ(value.find_first_of("+/="), std::string::npos) << name << "=" << value;
  }
  EXPECT_EQ(percentDecoded(query[0].second), bot.AccessToken);
  const std::string timestamp = query[1].second;
  const auto ms = [](auto t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(std::stoll(timestamp), ms(before));
  EXPECT_LE(std::stoll(timestamp), ms(after));
  EXPECT_EQ(percentDecoded(query[2].second), dingTalkSign(timestamp, bot.Secret).value());
}

TEST(SendDingTalk, AnEmptySecretStillSigns) {
  RobotEndpoint robot;
  config::DingTalkBotConfig bot = botFor(robot);
  bot.Secret = "";
  ASSERT_TRUE(sendDingTalk(bot, "m").ok());
  const auto query = queryOf(robot.requests().at(0).target);
  ASSERT_EQ(query.size(), 3u);
  EXPECT_EQ(percentDecoded(query[2].second), dingTalkSign(query[1].second, "").value());
}

TEST(SendDingTalk, JudgesTheAnswerByItsErrcodeAlone) {
  struct Case {
    int status;
    const char* body;
    const char* error;  // nullptr: success
  };
  const Case cases[] = {
      {200, R"({"errcode":0,"errmsg":"ok"})", nullptr},
      {500, R"({"errcode":0})", nullptr},
      {200, "{}", nullptr},
      {200, R"({"errcode":310000,"errmsg":"sign not match"})",
       R"(response error: {"errcode":310000,"errmsg":"sign not match"})"},
      // JSON's white space may hold a line feed: escaped, it forges no log line.
      {200, "{\"errcode\":1,\n\"errmsg\":\"x\"}",
       R"(response error: {"errcode":1,\n"errmsg":"x"})"},
      {502, "<html><body>Bad Gateway</body></html>", "invalid JSON at offset 0: syntax error"},
      {200, "", "invalid JSON at offset 0: incomplete JSON"},
      {200, "[0]", "invalid answer: not a JSON object"},
      {200, R"({"errcode":"0"})", R"(invalid answer: "errcode" is not an integer)"},
      {200, R"({"errcode":1.5})", R"(invalid answer: "errcode" is not an integer)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    RobotEndpoint robot(RobotAnswer{.status = c.status, .body = c.body});
    const Status status = sendDingTalk(botFor(robot), "m");
    if (c.error == nullptr) {
      EXPECT_TRUE(status.ok());
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().text().substr(0, std::string_view(c.error).size()), c.error);
    }
  }
}

TEST(SendDingTalk, ABadMentionSendsNothing) {
  RobotEndpoint robot;
  config::DingTalkBotConfig bot = botFor(robot);
  bot.AtMobile = "12345";
  ASSERT_FALSE(sendDingTalk(bot, "m").ok());
  EXPECT_TRUE(robot.requests().empty());
}

// The client's error texts name the address without its query: no token, no signature.
void expectClientError(const Status& status, const std::string& endpoint) {
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text().rfind("Post \"" + endpoint + "\": ", 0), 0u)
      << status.error().text();
  EXPECT_EQ(status.error().text().find("access_token"), std::string::npos) << status.error().text();
  EXPECT_EQ(status.error().text().find("tok"), std::string::npos) << status.error().text();
}

TEST(SendDingTalk, AHangingRobotIsBounded) {
  RobotEndpoint robot(RobotAnswer{.hang = true});
  const auto start = std::chrono::steady_clock::now();
  const Status status = sendDingTalk(botFor(robot), "m", 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  expectClientError(status, robot.url());
}

TEST(SendDingTalk, NoListenerGivesTheClientError) {
  std::string endpoint;
  {
    RobotEndpoint gone;
    endpoint = gone.url();
  }
  config::DingTalkBotConfig bot;
  bot.AccessToken = "tok";
  bot.Endpoint = endpoint;
  expectClientError(sendDingTalk(bot, "m"), endpoint);
}

class DingTalkHttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-tls-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    tls_ = test::makeLoopbackCertificate(dir_);
    ASSERT_FALSE(tls_.certFile.empty()) << "openssl could not make a certificate";
  }
  void TearDown() override {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): each send ends before the variable changes.
    unsetenv("SSL_CERT_FILE");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  test::RobotTls tls_;
};

TEST_F(DingTalkHttpsTest, TrustsSslCertFileAndRefusesAnUnknownCertificate) {
  RobotEndpoint robot({}, tls_);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): each send ends before the variable changes.
  unsetenv("SSL_CERT_FILE");
  expectClientError(sendDingTalk(botFor(robot), "m"), robot.url());
  EXPECT_TRUE(robot.requests().empty());

  // NOLINTNEXTLINE(concurrency-mt-unsafe): each send ends before the variable changes.
  setenv("SSL_CERT_FILE", tls_.certFile.c_str(), 1);
  EXPECT_TRUE(sendDingTalk(botFor(robot), "m").ok());
  EXPECT_EQ(robot.requests().size(), 1u);
}

}  // namespace
}  // namespace corvane::monitor
