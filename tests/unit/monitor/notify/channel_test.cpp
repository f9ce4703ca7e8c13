#include "monitor/notify/channel.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "support/fixed_zone.h"
#include "support/robot_endpoint.h"

namespace corvane::monitor::notify {
namespace {

using namespace std::chrono_literals;
using test::RobotAnswer;
using test::RobotEndpoint;
using test::RobotRequest;

// A low-TPS alert in the classic style, and an offline alert in the detailed style.
Message classicMessage() {
  AlertFacts facts;
  facts.alert = Alert::LowTps;
  facts.time = "2026-12-21 13:00:19";
  facts.threshold = 18;
  facts.tps = 15;
  return compose(facts, "classic", "zh");
}

Message detailedMessage() {
  AlertFacts facts;
  facts.alert = Alert::Offline;
  facts.time = "2026-12-21 13:00:49";
  facts.server = "Survival";
  facts.since = "2026-12-21 13:00:19";
  facts.seconds = 30;
  facts.lastTps = 19.5;
  facts.threshold = 18;
  facts.recoverAt = 18;
  return compose(facts, "detailed", "en");
}

// The classic text as a JSON string's content.
constexpr const char* kClassicJson =
    R"(【警告】TPS过低报警\n服务器TPS低于设定值(18.00)\n当前TPS：15.00\n时间：2026-12-21 13:00:19)";
constexpr const char* kDetailedLines =
    R"(Offline since 2026-12-21 13:00:19 (30 s)\nLast TPS: 19.50\nTime: 2026-12-21 13:00:49)";

// Base64 of HMAC-SHA256 over nothing, keyed with `key`: Feishu's signature.
std::string feishuSign(const std::string& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), nullptr, 0, digest, &length);
  unsigned char text[64];
  const int n = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
}

TEST(FeishuSign, MatchesAnIndependentHmac) {
  // From Python: base64.b64encode(hmac.new(b"1700000000\nfs-secret", b"", sha256).digest())
  EXPECT_EQ(feishuSign("1700000000\nfs-secret"), "ognpFOmraex6LA29Ao14dsiNmmjE3YO4x5e/SX8n9Bw=");
}

struct Case {
  const char* name;
  std::function<config::ChannelConfig(const RobotEndpoint&)> entry;
  bool detailed;
  RobotAnswer answer;  // what the service answers on success
  const char* target;
  const char* contentType;
  std::vector<std::pair<const char*, const char*>> headers;
  std::string body;  // "{timestamp}" and "{sign}" stand for Feishu's signed values
};

config::ChannelConfig entryOf(const char* kind) {
  config::ChannelConfig entry;
  entry.Kind = kind;
  return entry;
}

RobotAnswer answering(int status, std::string contentType, std::string body) {
  RobotAnswer answer;
  answer.status = status;
  answer.contentType = std::move(contentType);
  answer.body = std::move(body);
  return answer;
}

std::vector<Case> requestCases() {
  const RobotAnswer errcodeZero;
  const RobotAnswer feishuOk = answering(200, "application/json", R"({"code":0,"msg":"success"})");
  return {
      {"dingtalk, detailed as Markdown",
       [](const RobotEndpoint& e) {
         config::ChannelConfig c = entryOf("dingtalk");
         c.AccessToken = "dt-token";
         c.Endpoint = e.url();
         return c;
       },
       true,
       errcodeZero,
       "/robot/send?access_token=dt-token&timestamp=",
       "application/json",
       {},
       std::string(R"({"markdown":{"text":"**[ALERT] Survival is offline**\n\n)") +
           R"(Offline since 2026-12-21 13:00:19 (30 s)\n\nLast TPS: 19.50\n\n)" +
           R"(Time: 2026-12-21 13:00:49","title":"[ALERT] Survival is offline"},)" +
           R"("msgtype":"markdown"})"},
      {"feishu, classic text, signed",
       [](const RobotEndpoint& e) {
         config::ChannelConfig c = entryOf("feishu");
         c.Url = e.base() + "/open-apis/bot/v2/hook/fs-hook";
         c.Secret = "fs-secret";
         return c;
       },
       false,
       feishuOk,
       "/open-apis/bot/v2/hook/fs-hook",
       "application/json",
       {},
       std::string(R"({"timestamp":"{timestamp}","sign":"{sign}","msg_type":"text",)") +
           R"("content":{"text":")" + kClassicJson + R"("}})"},
      {"feishu, detailed as a post",
       [](const RobotEndpoint& e) {
         config::ChannelConfig c = entryOf("feishu");
         c.Url = e.base() + "/open-apis/bot/v2/hook/fs-hook";
         return c;
       },
       true,
       feishuOk,
       "/open-apis/bot/v2/hook/fs-hook",
       "application/json",
       {},
       R"({"msg_type":"post","content":{"post":{"en_us":{"title":"[ALERT] Survival is offline",)"
       R"j("content":[[{"tag":"text","text":"Offline since 2026-12-21 13:00:19 (30 s)"}],)j"
       R"([{"tag":"text","text":"Last TPS: 19.50"}],)"
       R"([{"tag":"text","text":"Time: 2026-12-21 13:00:49"}]]}}}})"},
      {"wecom, classic text",
       [](const RobotEndpoint& e) {
         config::ChannelConfig c = entryOf("wecom");
         c.Key = "wc-key";
         c.Endpoint = e.base() + "/cgi-bin/webhook/send";
         return c;
       },
       false,
       errcodeZero,
       "/cgi-bin/webhook/send?key=wc-key",
       "application/json",
       {},
       std::string(R"({"msgtype":"text","text":{"content":")") + kClassicJson + R"("}})"},
      {"wecom, detailed as Markdown",
       [](const RobotEndpoint& e) {
         config::ChannelConfig c = entryOf("wecom");
         c.Key = "wc-key";
         c.Endpoint = e.base() + "/cgi-bin/webhook/send";
         return c;
       },
       true,
       errcodeZero,
       "/cgi-bin/webhook/send?key=wc-key",
       "application/json",
       {},
       std::string(R"({"msgtype":"markdown","markdown":{"content":"**[ALERT] Survival is )") +
           R"(offline**\n)" + kDetailedLines + R"("}})"},
      {"discord, detailed",
       [](const RobotEndpoint& e) {
         config::ChannelConfig c = entryOf("discord");
         c.Url = e.base() + "/api/webhooks/1234/dc-token";
         return c;
       },
       true,
       answering(204, "text/plain", ""),
       "/api/webhooks/1234/dc-token",
       "application/json",
       {},
       std::string(R"({"content":"**[ALERT] Survival is offline**\n)") + kDetailedLines +
           R"(","allowed_mentions":{"parse":[]}})"},
      {"slack, classic",
       [](const RobotEndpoint& e) {
         config::ChannelConfig c = entryOf("slack");
         c.Url = e.base() + "/services/T0/B0/sl-token";
         return c;
       },
       false,
       answering(200, "text/plain", "ok"),
       "/services/T0/B0/sl-token",
       "application/json",
       {},
       std::string(R"({"text":")") + kClassicJson + "\"}"},
      {"slack, detailed in mrkdwn",
       [](const RobotEndpoint& e) {
         config::ChannelConfig c = entryOf("slack");
         c.Url = e.base() + "/services/T0/B0/sl-token";
         return c;
       },
       true,
       answering(200, "text/plain", "ok"),
       "/services/T0/B0/sl-token",
       "application/json",
       {},
       std::string(R"({"text":"*[ALERT] Survival is offline*\n)") + kDetailedLines + "\"}"},
      {"telegram, detailed in HTML",
       [](const RobotEndpoint& e) {
         config::ChannelConfig c = entryOf("telegram");
         c.Token = "123:tg-token";
         c.ChatId = "-1001";
         c.Endpoint = e.base();
         return c;
       },
       true,
       answering(200, "application/json", R"({"ok":true,"result":{}})"),
       "/bot123:tg-token/sendMessage",
       "application/json",
       {},
       std::string(R"({"chat_id":"-1001","parse_mode":"HTML",)") +
           R"("text":"\u003cb\u003e[ALERT] Survival is offline\u003c/b\u003e\n)" + kDetailedLines +
           "\"}"},
      {"ntfy, detailed, with a token",
       [](const RobotEndpoint& e) {
         config::ChannelConfig c = entryOf("ntfy");
         c.Topic = "corvane-alerts";
         c.Token = "tk_ntfy";
         c.Endpoint = e.base();
         return c;
       },
       true,
       answering(200, "application/json", R"({"id":"x","event":"message"})"),
       "/",
       "application/json",
       {{"Authorization", "Bearer tk_ntfy"}},
       std::string(R"({"topic":"corvane-alerts","title":"[ALERT] Survival is offline",)") +
           R"("message":")" + kDetailedLines +
           R"(","priority":4,"tags":["warning"],"markdown":true})"},
      {"webhook, every fact",
       [](const RobotEndpoint& e) {
         config::ChannelConfig c = entryOf("webhook");
         c.Url = e.base() + "/hooks/corvane?secret=wh-secret";
         return c;
       },
       true,
       answering(200, "text/plain", ""),
       "/hooks/corvane?secret=wh-secret",
       "application/json",
       {},
       std::string(R"({"event":"offline","kind":"异常告警","server":"Survival",)") +
           R"("time":"2026-12-21 13:00:49","timestamp":1797858049,)" +
           R"("title":"[ALERT] Survival is offline",)" +
           R"("text":"[ALERT] Survival is offline\n)" + kDetailedLines +
           R"(","tps":0,"lastTps":19.5,"threshold":18,"recoverAt":18,)" +
           R"("since":"2026-12-21 13:00:19","durationSeconds":30,"onlinePlayer":0,)" +
           R"("maxPlayer":0,"players":[]})"},
  };
}

void replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

TEST(Channels, EachKindSendsItsServicesRequest) {
  const test::FixedZone zone("UTC");  // the webhook's timestamp reads the local time text
  for (const Case& c : requestCases()) {
    SCOPED_TRACE(c.name);
    RobotEndpoint endpoint(c.answer);
    const std::unique_ptr<Channel> channel = makeChannel(c.entry(endpoint), 3);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->name(), std::string(c.entry(endpoint).Kind) + " #3");
    const Message message = c.detailed ? detailedMessage() : classicMessage();
    const Status sent = channel->send(message, 10s);
    EXPECT_TRUE(sent.ok()) << sent.error().text();
    ASSERT_EQ(endpoint.requests().size(), 1u);
    const RobotRequest r = endpoint.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_TRUE(r.target.starts_with(c.target)) << r.target;
    EXPECT_EQ(r.contentType, c.contentType);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(r.header(name), value) << name;
    std::string expected = c.body;
    if (expected.find("{timestamp}") != std::string::npos) {
      const auto body = json::parse(r.body);
      ASSERT_TRUE(body.ok());
      const std::string timestamp(body.value().at("timestamp").as_string());
      EXPECT_EQ(body.value().at("sign").as_string(), feishuSign(timestamp + "\nfs-secret"));
      replace(expected, "{timestamp}", timestamp);
      replace(expected, "{sign}", feishuSign(timestamp + "\nfs-secret"));
    }
    EXPECT_EQ(r.body, expected);
  }
}

// Every answer that is not the service's success fails with a line that names the channel and
// holds none of its secrets; nothing waits past the bound.
TEST(Channels, ABadAnswerIsOneFailureWithoutSecrets) {
  struct Bad {
    const char* kind;
    RobotAnswer answer;
    const char* says;
  };
  RobotAnswer hanging;
  hanging.hang = true;
  RobotAnswer redirectLoop = answering(302, "text/html", "");
  RobotAnswer endless = answering(200, "text/plain", std::string(2 * kMaxAnswerBytes, 'x'));
  const Bad cases[] = {
      {"feishu", answering(200, "text/html", "<html>gateway</html>"), "not a JSON object"},
      {"feishu", answering(200, "application/json", R"({"code":19021,"msg":"sign match fail"})"),
       "response error: {\"code\":19021"},
      {"wecom", answering(200, "application/json", R"({"errcode":93000,"errmsg":"invalid"})"),
       "response error:"},
      {"discord", answering(500, "text/html", "<html>oops</html>"), "HTTP 500: <html>oops"},
      {"discord", answering(500, "text/plain", "bad\x1b[2J\nline"), "HTTP 500: bad\\x1b[2J\\nline"},
      {"slack", redirectLoop, "HTTP 302"},
      {"telegram", answering(400, "application/json", R"({"ok":false})"), "HTTP 400"},
      {"webhook", endless, "longer than"},
      {"ntfy", hanging, "timed out"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.kind);
    RobotEndpoint endpoint(c.answer);
    config::ChannelConfig entry = entryOf(c.kind);
    entry.Url = endpoint.base() + "/hook/url-secret";
    entry.Key = entry.Token = entry.Topic = "key-secret";
    entry.ChatId = "1";
    entry.Endpoint = endpoint.base();
    const std::unique_ptr<Channel> channel = makeChannel(entry, 2);
    const Status sent =
        channel->send(c.kind == std::string("ntfy") ? detailedMessage() : classicMessage(),
                      c.answer.hang ? 1s : 10s);
    ASSERT_FALSE(sent.ok());
    EXPECT_NE(sent.error().text().find(c.says), std::string::npos) << sent.error().text();
    EXPECT_EQ(sent.error().text().find("secret"), std::string::npos) << sent.error().text();
    EXPECT_LE(sent.error().text().size(), 400u) << sent.error().text();
    EXPECT_EQ(sent.error().text().find_first_of("\x1b\n"), std::string::npos)
        << sent.error().text();
  }
}

// ntfy shows an empty message as "triggered": a message of one line goes whole in "message",
// under its kind.
TEST(Channels, NtfyPutsAOneLineMessageInItsMessage) {
  RobotEndpoint endpoint;
  config::ChannelConfig entry = entryOf("ntfy");
  entry.Topic = "alerts";
  entry.Endpoint = endpoint.base();
  AlertFacts facts;
  facts.alert = Alert::Startup;
  for (const auto& [language, title, text] :
       {std::tuple{"zh", "成功消息", "【成功】Corvane 监控已上线"},
        std::tuple{"en", "success", "[OK] Corvane monitoring is online"}}) {
    EXPECT_TRUE(makeChannel(entry, 1)->send(compose(facts, "classic", language), 10s).ok());
    const auto body = json::parse(endpoint.requests().back().body);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(body.value().at("message").as_string(), text);
    EXPECT_EQ(body.value().at("title").as_string(), title);
  }
}

// A hung apprise is killed at the bound with every process it started.
TEST(Channels, AHungAppriseIsKilledWithItsChildren) {
  const std::string dir = ::testing::TempDir() + "/hung-apprise-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  const std::string script = dir + "/apprise";
  {
    std::FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "#!/bin/sh\nsleep 300 &\necho $! > '%s/child'\nsleep 300\n", dir.c_str());
    std::fclose(f);
  }
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  // The PATH is set and put back while no thread of the test runs.
  // NOLINTBEGIN(concurrency-mt-unsafe)
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (dir + ":" + path).c_str(), 1);
  // NOLINTEND(concurrency-mt-unsafe)
  config::ChannelConfig entry = entryOf("apprise");
  entry.Urls = {"json://127.0.0.1:9/x"};
  const Status sent = makeChannel(entry, 1)->send(detailedMessage(), 1s);
  setenv("PATH", path.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): as above
  ASSERT_TRUE(!sent.ok());
  EXPECT_NE(sent.error().text().find("killed"), std::string::npos) << sent.error().text();

  std::FILE* f = std::fopen((dir + "/child").c_str(), "r");
  ASSERT_NE(f, nullptr);
  int child = 0;
  ASSERT_EQ(std::fscanf(f, "%d", &child), 1);
  std::fclose(f);
  // Gone, or a zombie until its new parent reaps it.
  auto alive = [child] {
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(child) + "/stat").c_str(), "r");
    if (stat == nullptr) return false;
    char state = 0;
    const int read = std::fscanf(stat, "%*d %*s %c", &state);
    std::fclose(stat);
    return read == 1 && state != 'Z';
  };
  for (int i = 0; i < 50 && alive(); ++i) usleep(100 * 1000);
  EXPECT_FALSE(alive()) << "child " << child;
}

TEST(Channels, AnAddressThatIsNoURLFailsNamingTheChannel) {
  config::ChannelConfig entry = entryOf("discord");
  entry.Url = "not a url/with-secret";
  const Status sent = makeChannel(entry, 4)->send(classicMessage(), 10s);
  ASSERT_FALSE(sent.ok());
  EXPECT_TRUE(sent.error().text().starts_with("Post \"discord #4\": ")) << sent.error().text();
  EXPECT_EQ(sent.error().text().find("secret"), std::string::npos) << sent.error().text();
}

// apprise posts to a json:// URL the title and the body it was handed.
TEST(Channels, AppriseRunsTheCommandWithItsURLs) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): before the test starts a thread.
  if (std::system("command -v apprise >/dev/null 2>&1") != 0) GTEST_SKIP() << "no apprise";
  RobotEndpoint endpoint;
  config::ChannelConfig entry = entryOf("apprise");
  entry.Urls = {"json://" + endpoint.base().substr(7) + "/robot/send"};
  const Status sent = makeChannel(entry, 1)->send(detailedMessage(), 10s);
  EXPECT_TRUE(sent.ok()) << sent.error().text();
  ASSERT_EQ(endpoint.requests().size(), 1u);
  const RobotRequest r = endpoint.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/robot/send");
  const auto body = json::parse(r.body);
  ASSERT_TRUE(body.ok()) << r.body;
  EXPECT_EQ(body.value().at("title").as_string(), "[ALERT] Survival is offline");
  EXPECT_EQ(body.value().at("message").as_string(),
            "Offline since 2026-12-21 13:00:19 (30 s)\nLast TPS: 19.50\nTime: 2026-12-21 13:00:49");

  // A URL apprise cannot use: the failure shows its exit status, and never the URL.
  entry.Urls = {"nosuchscheme://user:apprise-secret@host"};
  const Status failed = makeChannel(entry, 1)->send(detailedMessage(), 10s);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().text().starts_with("apprise exited with status "))
      << failed.error().text();
  EXPECT_EQ(failed.error().text().find("apprise-secret"), std::string::npos)
      << failed.error().text();
}

}  // namespace
}  // namespace corvane::monitor::notify
