#include "metrics/listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "metrics/exposition.h"
#include "support/http_test_server.h"
#include "test_sources.h"

namespace corvane::metrics {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class ListenerTest : public ::testing::Test {
 protected:
  ListenerTest() {
    // The web front's routes: what the scrape counts the requests of.
    router_.handle("/api/", [](web::ResponseWriter& writer, const web::Request&) {
      writer.write(web::http::response<web::http::string_body>{web::http::status::ok, 11});
    });
    const Status failed = listener_.listen("127.0.0.1:0");
    EXPECT_TRUE(failed.ok()) << failed.error().text();
    listener_.serveInBackground([](const Error& e) { ADD_FAILURE() << e.text(); });
  }

  test::RawResponse send(std::string_view method, std::string_view target, uint16_t port) {
    const std::string request =
        std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    auto response = test::exchange(port, request, method == "HEAD");
    EXPECT_TRUE(response) << response.error().text();
    return response ? response.value() : test::RawResponse{};
  }

  test::TestSources testSources_;
  web::Router& router_ = testSources_.router;
  const Sources& sources_ = testSources_.sources;
  MetricsListener listener_{sources_, {.version = "9.9.9"}};
};

TEST_F(ListenerTest, AnswersOnlyTheMetricsPath) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* contentType;
  };
  const Case cases[] = {
      {"GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8"},
      {"GET", "/metrics?name[]=corvane_up", 200, "text/plain; version=0.0.4; charset=utf-8"},
      {"HEAD", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8"},
      {"POST", "/metrics", 405, "text/plain; charset=utf-8"},
      {"GET", "/", 404, "text/plain; charset=utf-8"},
      {"GET", "/metrics/", 404, "text/plain; charset=utf-8"},
      {"GET", "/api/?type=server_info", 404, "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const test::RawResponse response = send(c.method, c.target, listener_.port());
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("Content-Type"), c.contentType);
    if (c.status == 405) {
      EXPECT_EQ(response.header("Allow"), "GET, HEAD");
    }
    if (c.status == 200 && std::string_view(c.method) == "GET") {
      EXPECT_THAT(response.body, StartsWith("# HELP corvane_build_info "));
      EXPECT_THAT(response.body, HasSubstr("\ncorvane_build_info{version=\"9.9.9\"} 1\n"));
    }
    if (std::string_view(c.method) == "HEAD") {
      EXPECT_EQ(response.body, "");
    }
  }
}

TEST_F(ListenerTest, CountsTheRequestsOfTheWebFront) {
  test::HttpTestServer web{router_};
  for (const char* target : {"/api/", "/api/?type=x", "/api", "//api/"})
    send("GET", target, web.port());
  const std::string text = send("GET", "/metrics", listener_.port()).body;
  EXPECT_THAT(text, HasSubstr("\ncorvane_http_requests_total{handler=\"/api/\",code=\"200\"} 2\n"));
  EXPECT_THAT(text,
              HasSubstr("\ncorvane_http_requests_total{handler=\"router\",code=\"301\"} 2\n"));
}

TEST_F(ListenerTest, NeitherACrowdNorAnAddressNotAllowedKeepsTheScraperOut) {
  // Idle sockets from one address, as many as the whole cap: most are refused at once.
  std::vector<std::unique_ptr<test::RawClient>> crowd;
  for (size_t i = 0; i < kMostScrapeConnections; ++i) {
    crowd.push_back(std::make_unique<test::RawClient>(listener_.port(), "127.0.0.1", "127.0.0.2"));
  }
  EXPECT_EQ(send("GET", "/metrics", listener_.port()).status, 200);

  MetricsListener guarded{sources_, {}, web::AddressRanges::parse({"127.0.0.1"}, "allow").value()};
  ASSERT_TRUE(guarded.listen("127.0.0.1:0").ok());
  guarded.serveInBackground([](const Error& e) { ADD_FAILURE() << e.text(); });
  test::RawClient outside(guarded.port(), "127.0.0.1", "127.0.0.2");
  ASSERT_TRUE(outside.send("GET /metrics HTTP/1.1\r\n\r\n").ok());
  EXPECT_FALSE(outside.readResponse());
  EXPECT_EQ(send("GET", "/metrics", guarded.port()).status, 200);
}

TEST_F(ListenerTest, ATakenPortIsAnErrorNamingTheAddress) {
  MetricsListener second{sources_, {}};
  const std::string address = "127.0.0.1:" + std::to_string(listener_.port());
  const Status failed = second.listen(address);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().text(), HasSubstr(address));
  EXPECT_THAT(failed.error().text(), HasSubstr("address already in use"));
}

}  // namespace
}  // namespace corvane::metrics
