#include "monitor/webhook_client.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/robot_endpoint.h"

namespace corvane::monitor {
namespace {

using namespace std::chrono_literals;
using test::RobotAnswer;
using test::RobotEndpoint;

// How error texts hide a secret: every occurrence, none twice, and a stand-in that contains the
// secret is not taken apart again.
TEST(ReplaceAll, PutsTheStandInWhereverTheSecretStood) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  };
  const Case cases[] = {
      {"Post \"https://h/k?token=s\": refused", "?token=s", "", "Post \"https://h/k\": refused"},
      {"s and s and s", "s", "<url 1>", "<url 1> and <url 1> and <url 1>"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"abab", "ab", "b", "bb"},
      {"no secret here", "s3cr3t", "x", "no secret here"},
      {"left as it is", "", "x", "left as it is"},
      {"", "s", "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(replaceAll(c.text, c.from, c.to), c.expected);
  }
}

TEST(WebhookClient, ALibraryThatCannotBeLoadedIsAnErrorThatNamesIt) {
  struct Case {
    const char* curl;
    const char* crypto;
    const char* error;  // a part of the error text
  };
  const Case cases[] = {
      {"libcorvane-absent.so.0", kCryptoLibrary,
       "HTTPS client unavailable: libcorvane-absent.so.0: cannot open shared object file"},
      {kCurlLibrary, "libcorvane-absent.so.0",
       "HTTPS client unavailable: libcorvane-absent.so.0: cannot open shared object file"},
      {kCryptoLibrary, kCryptoLibrary, "undefined symbol: curl_global_init"},
      {kCurlLibrary, "libc.so.6", "undefined symbol: EVP_sha256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.curl) + " " + c.crypto);
    const Result<WebhookClient> client = WebhookClient::load(c.curl, c.crypto);
    ASSERT_FALSE(client.ok());
    EXPECT_NE(client.error().text().find(c.error), std::string::npos) << client.error().text();
  }
  EXPECT_TRUE(WebhookClient::load(kCurlLibrary, kCryptoLibrary).ok());
}

TEST(WebhookClient, PercentEncodesEveryByteButTheUnreservedOnes) {
  const Result<const WebhookClient*> client = WebhookClient::get();
  ASSERT_TRUE(client.ok()) << client.error().text();
  const std::pair<std::string_view, std::string> cases[] = {
      {{}, ""},
      {"aZ09-._~", "aZ09-._~"},
      {"tok+en/=&1 ?", "tok%2Ben%2F%3D%261%20%3F"},
      {std::string_view("a\0b", 3), "a%00b"},
      {"时", "%E6%97%B6"},
  };
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(client.value()->percentEncoded(text), encoded);
  }
}

TEST(WebhookClient, AnAnswerIsReadUpToItsBound) {
  const Result<const WebhookClient*> client = WebhookClient::get();
  ASSERT_TRUE(client.ok()) << client.error().text();
  for (const size_t size : {kMaxAnswerBytes, kMaxAnswerBytes + 1}) {
    SCOPED_TRACE(size);
    RobotEndpoint robot(RobotAnswer{.body = std::string(size, 'x')});
    const Result<std::string> answer =
        client.value()->postJson(robot.url(), "?access_token=t", "{}", 10s);
    if (size == kMaxAnswerBytes) {
      ASSERT_TRUE(answer.ok()) << answer.error().text();
      EXPECT_EQ(answer.value().size(), size);
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().text(), "reading the answer: longer than 1048576 bytes");
    }
  }
}

// In a process of its own (as ctest runs every test), the first sends race to load the libraries.
TEST(WebhookClient, SendsThatMeetAtTheFirstLoadAllGetOneClient) {
  RobotEndpoint robot;
  constexpr int kSenders = 8;
  std::vector<const WebhookClient*> clients(kSenders, nullptr);
  std::vector<std::string> failures(kSenders);
  std::vector<std::thread> senders;
  senders.reserve(kSenders);
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&, i] {
      const Result<const WebhookClient*> client = WebhookClient::get();
      if (!client) {
        failures[i] = client.error().text();
        return;
      }
      clients[i] = client.value();
      const Result<std::string> answer = clients[i]->postJson(robot.url(), "?t", "{}", 10s);
      if (!answer) failures[i] = answer.error().text();
    });
  }
  for (std::thread& sender : senders) sender.join();
  for (int i = 0; i < kSenders; ++i) {
    EXPECT_EQ(failures[i], "") << i;
    EXPECT_EQ(clients[i], clients[0]) << i;
  }
  EXPECT_EQ(robot.requests().size(), static_cast<size_t>(kSenders));
}

}  // namespace
}  // namespace corvane::monitor
