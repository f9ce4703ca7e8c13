#include "web/badge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <memory>
#include <sstream>
#include <string>

#include "support/http_test_server.h"
#include "web/credentials.h"

namespace corvane::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The badge read back by an XML parser: its title, as a viewer's screen reader has it.
std::string titleOf(const std::string& svg) {
  std::istringstream in(svg);
  boost::property_tree::ptree tree;
  boost::property_tree::read_xml(in, tree);
  return tree.get<std::string>("svg.title");
}

TEST(BadgeTest, StateAndCountsFromTheLiveStatus) {
  struct Case {
    ServerGlance glance;
    Thresholds thresholds;
    std::string title;
    std::string colour;
  };
  const Case cases[] = {
      {{true, 19.9, 3, 20}, {}, "server: online 3/20", "#1b7f3b"},
      {{true, std::nullopt, 0, 20}, {}, "server: online 0/20", "#1b7f3b"},  // players only
      {{true, 14.9, 3, 20}, {}, "server: lagging 3/20", "#a15c00"},         // below 15, rule off
      {{true, 14.9, 3, 20}, {12, 10}, "server: online 3/20", "#1b7f3b"},    // above the rule's 12
      {{true, 0, 3, 20}, {12, 10}, "server: lagging 3/20", "#a15c00"},
      {{false, 20, 3, 20}, {}, "server: offline", "#c0262d"},
  };
  for (const Case& c : cases) {
    const std::string svg = badgeSvg(c.glance, c.thresholds, "");
    EXPECT_EQ(titleOf(svg), c.title);
    EXPECT_THAT(svg, HasSubstr("fill=\"" + c.colour + "\""));
  }
}

TEST(BadgeTest, TheServerNameIsEscapedForXml) {
  // A name with markup, a control character XML cannot hold even as a reference, and a byte that
  // is not UTF-8.
  const std::string svg = badgeSvg({true, 20, 1, 8}, {}, "<b>Tom & \"Jerry's\"</b>\x01\xFF");
  EXPECT_THAT(svg, Not(HasSubstr("<b>")));
  EXPECT_EQ(titleOf(svg), "<b>Tom & \"Jerry's\"</b>\xEF\xBF\xBD: online 1/8");
}

// The handler as the process routes it, over a live status of three players of whom none is named.
class BadgeFront {
 public:
  BadgeFront(std::string_view mode, bool badgePublic) {
    config::WebConfig web;
    web.Access = std::string(mode);
    web.Tokens = {{"grafana", tokenHash()}};
    router_.handle("/badge.svg",
                   BadgeHandler("Survival", {}, [] { return ServerGlance{true, 20, 3, 20}; },
                                Access::from(web).value(), badgePublic));
    server_ = std::make_unique<test::HttpTestServer>(router_);
  }

  test::RawResponse get(const std::string& target, const std::string& headers = "") {
    Result<test::RawResponse> response = test::exchange(
        server_->port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    EXPECT_TRUE(response.ok()) << response.error().text();
    return response.ok() ? std::move(response).value() : test::RawResponse{};
  }

 private:
  static const std::string& tokenHash() {
    static const std::string kHash = hashPassword("t0ken-for-machines");
    return kHash;
  }
  Router router_;
  std::unique_ptr<test::HttpTestServer> server_;
};

TEST(BadgeTest, FollowsWebAccess) {
  struct Case {
    std::string mode;
    bool badgePublic;
    int status;
  };
  for (const Case& c : {Case{"public", false, 200}, Case{"counts", false, 200},
                        Case{"private", false, 401}, Case{"private", true, 200}}) {
    BadgeFront front(c.mode, c.badgePublic);
    const test::RawResponse badge = front.get("/badge.svg?name=1");
    EXPECT_EQ(badge.status, c.status) << c.mode << " " << c.badgePublic;
    if (c.status == 200) {
      EXPECT_EQ(badge.header("Content-Type"), "image/svg+xml");
      EXPECT_EQ(badge.header("Cache-Control"), "public, max-age=30");
      EXPECT_EQ(titleOf(badge.body), "Survival: online 3/20");
    } else {
      EXPECT_EQ(badge.body, "Unauthorized\n");
      // A read token still sees it.
      const test::RawResponse withToken =
          front.get("/badge.svg", "Authorization: Bearer t0ken-for-machines\r\n");
      EXPECT_EQ(withToken.status, 200);
      EXPECT_EQ(titleOf(withToken.body), "server: online 3/20");
    }
  }
}

}  // namespace
}  // namespace corvane::web
