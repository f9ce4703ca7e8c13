#include "web/router.h"

#include <gtest/gtest.h>

#include <mutex>

#include "support/http_test_server.h"

namespace corvane::web {
namespace {

using test::exchange;

// The route table of the process, with handlers that name themselves in the body.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    for (const char* pattern : {"/ws", "/api/", "/"}) {
      router_.handle(pattern, [pattern](ResponseWriter& writer, const Request& request) {
        http::response<http::string_body> response{http::status::ok, 11};
        response.body() = std::string(pattern) + " " + std::string(request.target());
        writer.write(response);
      });
    }
  }

  // Sends one request with `method` and `target` and gives the response.
  test::RawResponse send(std::string_view method, std::string_view target) {
    const std::string request =
        std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    auto response = exchange(server_.port(), request, method == "HEAD");
    EXPECT_TRUE(response) << response.error().text();
    return response ? response.value() : test::RawResponse{};
  }

  Router router_;
  test::HttpTestServer server_{router_};
};

TEST_F(RouterTest, MatchesSegmentBySegment) {
  struct Case {
    const char* method;
    const char* target;
    const char* pattern;
  };
  const Case cases[] = {
      {"GET", "/ws", "/ws"},
      {"GET", "/%77s", "/ws"},
      {"GET", "/ws/", "/"},
      {"GET", "/ws/x", "/"},
      {"GET", "/api/", "/api/"},
      {"GET", "/api/x/y?type=server_info", "/api/"},
      {"POST", "/api/", "/api/"},
      {"DELETE", "/api/", "/api/"},
      {"GET", "/%61pi/", "/api/"},
      {"GET", "/API/", "/"},
      {"GET", "/api%2F", "/"},
      {"GET", "/api%2Fx", "/"},
      {"GET", "/apix/", "/"},
      {"POST", "/", "/"},
      {"GET", "/index.html", "/"},
      {"GET", "http://example.com/api/x", "/api/"},
      {"GET", "http://example.com", "/"},
      {"CONNECT", "example.com:443", "/"},
      {"CONNECT", "/a//../ws", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const test::RawResponse response = send(c.method, c.target);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, std::string(c.pattern) + " " + c.target);
  }
}

TEST_F(RouterTest, RedirectsToTheCleanPathKeepingTheQuery) {
  struct Case {
    const char* target;
    const char* location;
  };
  const Case cases[] = {
      {"/api?type=server_info", "/api/?type=server_info"},
      {"/%61pi", "/%61pi/"},
      {"/api/../ws", "/ws"},
      {"//api/", "/api/"},
      {"/a/./b/", "/a/b/"},
      {"/a//b?x=1&y", "/a/b?x=1&y"},
      {"/a/b/..", "/a"},
      {"/..", "/"},
      {"/../../x/", "/x/"},
      {"/.", "/"},
      {"/a//?", "/a/"},
      {"http://example.com/api", "/api/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const test::RawResponse response = send("GET", c.target);
    EXPECT_EQ(response.status, 301);
    EXPECT_EQ(response.header("Location"), c.location);
  }
}

TEST_F(RouterTest, RedirectAnswerDependsOnTheMethod) {
  const test::RawResponse get = send("GET", "/api?a='x'&b=\"y\"");
  EXPECT_EQ(get.status, 301);
  EXPECT_EQ(get.reason, "Moved Permanently");
  EXPECT_EQ(get.header("Location"), "/api/?a='x'&b=\"y\"");
  EXPECT_EQ(get.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get.body,
            "<a href=\"/api/?a=&#39;x&#39;&amp;b=&#34;y&#34;\">Moved Permanently</a>.\n\n");

  const test::RawResponse head = send("HEAD", "/api");
  EXPECT_EQ(head.status, 301);
  EXPECT_EQ(head.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head.body, "");

  const test::RawResponse post = send("POST", "/api");
  EXPECT_EQ(post.status, 301);
  EXPECT_EQ(post.header("Location"), "/api/");
  EXPECT_EQ(post.header("Content-Type"), std::nullopt);
  EXPECT_EQ(post.body, "");
}

TEST_F(RouterTest, TargetsThatNameNoPathAreRefused) {
  for (const char* target : {"/%zz", "/a%", "/a%2", "/a%00b", "/api/%00", "*", "mailto:x"}) {
    SCOPED_TRACE(target);
    const test::RawResponse response = send("GET", target);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.header("Connection"), "close");
    EXPECT_EQ(response.body, "Bad Request\n");
  }
  const test::RawResponse options = send("OPTIONS", "*");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.body, "");
}

}  // namespace
}  // namespace corvane::web
