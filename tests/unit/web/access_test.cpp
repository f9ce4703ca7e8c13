#include "web/access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "feed_client.h"
#include "history_fixture.h"
#include "support/http_test_server.h"
#include "web/history_feed.h"
#include "web/login.h"
#include "web/router.h"
#include "web/session_cookie.h"
#include "web/static_files.h"
#include "web/status_api.h"

namespace corvane::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// One Argon2id hash per secret for the whole suite: each costs a tenth of a second.
const std::string& hashOf(const std::string& secret) {
  static std::map<std::string, std::string> hashes;
  auto [at, isNew] = hashes.try_emplace(secret);
  if (isNew) at->second = hashPassword(secret);
  return at->second;
}

config::WebConfig webConfig(std::string_view mode) {
  config::WebConfig web;
  web.Access = std::string(mode);
  web.Viewers = {{"ops", hashOf("correct horse")}};
  web.Tokens = {{"grafana", hashOf("t0ken-for-machines")}};
  return web;
}

// The web front as the process routes it, over a history in which alice and bob played, with the
// static pages from a folder of their own.
class Front {
 public:
  explicit Front(const config::WebConfig& web)
      : access_(Access::from(web).value()), root_(history_.folder() + "/public") {
    history_.add("2024-05-01 00:00:00");
    history_.add("2024-05-01 00:00:10", 19.87, "alice,bob");
    history_.add("2024-05-01 00:00:20", 20, "alice");
    for (const char* page :
         {"index.html", "players.html", "login.html", "css/login.css", "favicon.svg", "js/login.js",
          "js/i18n.js", "js/main.js"}) {
      std::filesystem::create_directories((root_ / page).parent_path());
      std::ofstream(root_ / page) << "page " << page;
    }
    router_.handle("/ws", WebSocketHandler(reading_.reader(), {}, counters_, 0, access_));
    router_.handle("/api/", APIHandler({"Name", "", "", ""}, {}, reading_.reader(), access_));
    router_.handle("/", gatedPages(access_, indexHandlerFor(root_.string())));
    router_.handle("/login", LoginHandler(access_));
    router_.handle("/logout", LogoutHandler(access_));
    server_ = std::make_unique<test::HttpTestServer>(router_);
  }

  uint16_t port() const { return server_->port(); }
  Access& access() { return *access_; }

  test::RawResponse send(const std::string& method, const std::string& target,
                         const std::string& headers = "", const std::string& body = "") {
    Result<test::RawResponse> response = test::exchange(
        port(),
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n" +
            headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
        /*toHead=*/method == "HEAD");
    EXPECT_TRUE(response.ok()) << response.error().text();
    return response.ok() ? response.value() : test::RawResponse{};
  }

  test::RawResponse login(const std::string& form, const std::string& origin = "") {
    return send(
        "POST", "/login",
        "Origin: " + (origin.empty() ? "http://127.0.0.1:" + std::to_string(port()) : origin) +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\n",
        form);
  }

  // The cookie a login of the viewer gives, as a request header.
  std::string loggedIn() {
    const test::RawResponse answer = login("name=ops&password=correct+horse");
    EXPECT_EQ(answer.status, 303);
    const std::string setCookie = answer.header("Set-Cookie").value_or("");
    return "Cookie: " + setCookie.substr(0, setCookie.find(';')) + "\r\n";
  }

  // The reply to each of `commands` on a feed connection, or the status of a refused handshake.
  struct FeedAnswer {
    int status = 101;
    std::vector<std::string> replies;
  };
  FeedAnswer feed(const std::vector<std::string>& commands, const std::string& headers = "") {
    test::RawClient client(port());
    EXPECT_TRUE(client.send(test::handshake(port(), headers)).ok());
    Result<test::RawResponse> answer = client.readResponse();
    EXPECT_TRUE(answer.ok());
    FeedAnswer out;
    if (!answer.ok() || answer.value().status != 101) {
      out.status = answer.ok() ? answer.value().status : 0;
      return out;
    }
    for (const std::string& command : commands) {
      EXPECT_TRUE(client.send(test::frame(0x81, command)).ok());
      Result<test::Message> reply = test::readMessage(client);
      out.replies.push_back(reply.ok() ? reply.value().payload
                                       : "no reply: " + reply.error().text());
    }
    return out;
  }

 private:
  test::HistoryFile history_;
  test::HistoryReading reading_{history_.path()};
  WebCounters counters_;
  std::shared_ptr<Access> access_;
  std::filesystem::path root_;
  Router router_;
  std::unique_ptr<test::HttpTestServer> server_;
};

const std::string kSpan = "from=2024/05/01+00:00:00&to=2024/05/02+00:00:00";
const std::vector<std::string> kFeedCommands = {
    "earlier than 2024/05/01 00:00:30", "later than 2024/04/30 00:00:00",
    "range 2024/05/01 00:00:00 2024/05/01 00:01:00 2",
    "players 2024/05/01 00:00:00 2024/05/02 00:00:00",
    "player 2024/05/01 00:00:00 2024/05/02 00:00:00 alice",
    "incidents 2024/05/01 00:00:00 2024/05/02 00:00:00"};

// What a visitor without a session or token gets on every route and feed command, mode by mode.
TEST(AccessModeTest, AVisitorWithoutSessionGetsWhatTheModeShows) {
  struct Route {
    std::string method;
    std::string target;
    int statusOf[3];       // public, counts, private
    bool namesWhenPublic;  // the public reply holds alice
  };
  const std::vector<Route> routes = {
      {"GET", "/", {200, 200, 303}, false},
      {"GET", "/players.html", {200, 200, 303}, false},
      {"HEAD", "/players.html", {200, 200, 303}, false},
      {"GET", "/login.html", {200, 200, 200}, false},
      {"GET", "/css/login.css", {200, 200, 200}, false},
      {"GET", "/js/login.js", {200, 200, 200}, false},
      {"GET", "/js/i18n.js", {200, 200, 200}, false},
      {"GET", "/js/main.js", {200, 200, 303}, false},
      {"GET", "/favicon.svg", {200, 200, 200}, false},
      {"GET", "/ws/", {404, 404, 303}, false},
      {"GET", "/api/?type=server_info", {200, 200, 401}, false},
      {"POST", "/api/?type=thresholds", {200, 200, 401}, false},
      {"GET", "/api/?type=detailed_info&time=2024/05/01+00:00:05", {200, 200, 401}, true},
      {"GET", "/api/?type=range&" + kSpan + "&points=2", {200, 200, 401}, false},
      {"GET", "/api/?type=players&" + kSpan, {200, 200, 401}, true},
      {"GET", "/api/?type=player&name=alice&" + kSpan, {200, 403, 401}, true},
      {"GET", "/api/?type=player_search&prefix=al&" + kSpan, {200, 403, 401}, true},
      {"GET", "/api/?type=incidents&" + kSpan, {200, 200, 401}, false},
      {"GET", "/api/?type=nonsense", {400, 400, 401}, false},
      {"GET", "/api/?type=access", {200, 200, 401}, false},
      {"GET", "/api/?type=server_info&access_token=t0ken-for-machines", {400, 400, 400}, false},
      {"GET", "/login", {405, 405, 405}, false},
      {"POST", "/login", {403, 403, 403}, false},  // no Origin
      {"POST", "/logout", {403, 403, 403}, false},
      {"GET", "/api", {301, 301, 301}, false},  // the router's own answers come first
  };
  const char* modes[] = {"public", "counts", "private"};
  for (int m = 0; m < 3; ++m) {
    Front front(webConfig(modes[m]));
    for (const Route& r : routes) {
      const test::RawResponse got = front.send(r.method, r.target);
      const std::string what = std::string(modes[m]) + " " + r.method + " " + r.target;
      EXPECT_EQ(got.status, r.statusOf[m]) << what << "\n" << got.body;
      if (m == 0 && r.namesWhenPublic) {
        EXPECT_THAT(got.body, HasSubstr("alice")) << what;
      }
      if (m != 0) {
        EXPECT_THAT(got.body, Not(HasSubstr("alice"))) << what;
      }
      if (m != 0) {
        EXPECT_THAT(got.body, Not(HasSubstr("bob"))) << what;
      }
      if (got.status == 303) {
        const bool inFolder = r.target.find('/', 1) != std::string::npos;
        EXPECT_EQ(got.header("Location"), inFolder ? "../login.html" : "login.html")
            << what;
      }
      if (got.status == 401) {
        EXPECT_EQ(got.header("WWW-Authenticate"), "Bearer realm=\"corvane\"");
      }
    }
    const Front::FeedAnswer answer = front.feed(kFeedCommands);
    if (m == 2) {
      EXPECT_EQ(answer.status, 401);
      continue;
    }
    ASSERT_EQ(answer.replies.size(), kFeedCommands.size()) << modes[m];
    for (size_t i = 0; i < kFeedCommands.size(); ++i) {
      const std::string& reply = answer.replies[i];
      EXPECT_THAT(reply, StartsWith(R"({"code":200,"data":)")) << kFeedCommands[i];
      if (m == 1) {
        EXPECT_THAT(reply, Not(HasSubstr("alice"))) << kFeedCommands[i];
      }
    }
    EXPECT_THAT(answer.replies[3], m == 0 ? HasSubstr("alice") : HasSubstr(R"("top":[])"));
    EXPECT_EQ(answer.replies[4] == R"({"code":200,"data":null})", m == 1);
  }
}

TEST(AccessModeTest, CountsModeKeepsTheCountsWithoutTheNames) {
  Front front(webConfig("counts"));
  const test::RawResponse players = front.send("GET", "/api/?type=players&" + kSpan);
  EXPECT_THAT(players.body, HasSubstr(R"("players_seen":2,"top":[],"new_players":[],"peak":)"));
  const test::RawResponse detailed =
      front.send("GET", "/api/?type=detailed_info&time=2024/05/01+00:00:05");
  EXPECT_THAT(detailed.body, HasSubstr(R"("online_player":1,"max_player":20}})"));
  EXPECT_EQ(front.send("GET", "/api/?type=access").body,
            "{\"code\":200,\"data\":{\"names\":false,\"viewer\":false}}\n");
}

// A viewer who logs in sees what the public sees, on every route and on the feed, until logout.
TEST(LoginTest, AViewerSeesEverythingUntilLogout) {
  for (const char* mode : {"counts", "private"}) {
    Front front(webConfig(mode));
    const test::RawResponse answer = front.login("name=ops&password=correct+horse");
    EXPECT_EQ(answer.status, 303);
    EXPECT_EQ(answer.header("Location"), "./");
    EXPECT_THAT(answer.header("Set-Cookie").value_or(""),
                testing::MatchesRegex("corvane_session=[0-9a-f]{64}; Path=/; HttpOnly; "
                                      "SameSite=Strict; Max-Age=604800"));
    const std::string cookie = answer.header("Set-Cookie").value().substr(0, 80) + "\r\n";
    const std::string header = "Cookie: theme=dark; " + cookie;
    EXPECT_EQ(front.send("GET", "/", header).status, 200);
    EXPECT_THAT(front.send("GET", "/api/?type=access", header).body,
                HasSubstr(R"("names":true,"viewer":true)"));
    EXPECT_THAT(front.send("GET", "/api/?type=players&" + kSpan, header).body, HasSubstr("alice"));
    EXPECT_EQ(front.send("GET", "/api/?type=player&name=bob&" + kSpan, header).status, 200);
    const Front::FeedAnswer feed = front.feed({kFeedCommands[4]}, header);
    ASSERT_EQ(feed.replies.size(), 1u);
    EXPECT_THAT(feed.replies[0], HasSubstr(R"("name":"alice")"));
    // The cookie comes along with a page of another site too: its Origin refuses it.
    EXPECT_EQ(front.feed({}, header + "Origin: https://evil.example\r\n").status, 403);

    const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(front.port()) + "\r\n";
    const test::RawResponse out = front.send("POST", "/logout", origin + header);
    EXPECT_EQ(out.status, 303);
    EXPECT_EQ(out.header("Set-Cookie"),
              "corvane_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    // Replayed after logout, the cookie is as good as none.
    EXPECT_THAT(front.send("GET", "/api/?type=players&" + kSpan, header).body,
                Not(HasSubstr("alice")));
    if (std::string(mode) == "counts") {
      EXPECT_THAT(front.send("GET", "/api/?type=access", header).body,
                  HasSubstr(R"("names":false,"viewer":false)"));
    }
  }
}

TEST(LoginTest, WrongLoginsAndForeignFormsAreRefusedAndFloodsHeldBack) {
  config::WebConfig web = webConfig("private");
  web.PublicUrl = "https://status.example";
  Front front(web);
  struct Case {
    std::string form;
    std::string origin;
    std::string headers;
    int status;
    std::string location;
  };
  const std::string own = "https://status.example";
  const std::vector<Case> cases = {
      {"name=ops&password=wrong", own, "", 303, "login.html#failed"},
      {"name=nobody&password=correct+horse", own, "", 303, "login.html#failed"},
      {"name=ops&password=correct%20horse%00", own, "", 303, "login.html#failed"},
      {"name=ops", own, "", 400, ""},
      {"name=ops&password=correct+horse", "https://evil.example", "", 403, ""},
      {"name=ops&password=correct+horse", "http://127.0.0.1", "", 403, ""},
      {std::string(5000, 'a'), own, "", 413, ""},
  };
  for (const Case& c : cases) {
    const test::RawResponse got = front.login(c.form, c.origin);
    EXPECT_EQ(got.status, c.status) << c.form.substr(0, 40) << " from " << c.origin;
    if (!c.location.empty()) {
      EXPECT_EQ(got.header("Location"), c.location);
    }
    EXPECT_FALSE(got.header("Set-Cookie")) << c.form.substr(0, 40);
  }
  // Behind https the cookie is Secure.
  EXPECT_THAT(front.login("name=ops&password=correct+horse", own).header("Set-Cookie").value_or(""),
              HasSubstr("; Secure"));
  // Three failures above; the source may fail kFailuresAllowed times, then waits.
  for (size_t i = 3; i < kFailuresAllowed; ++i) {
    EXPECT_EQ(front.login("name=ops&password=wrong", own).status, 303);
  }
  const test::RawResponse held = front.login("name=ops&password=correct+horse", own);
  EXPECT_EQ(held.status, 429);
  EXPECT_TRUE(held.header("Retry-After"));
  EXPECT_FALSE(held.header("Set-Cookie"));
}

TEST(LoginTest, AttemptsSentAtOnceCannotPassTheLimitBeforeTheirChecksEnd) {
  Front front(webConfig("private"));
  std::vector<int> statuses(2 * kFailuresAllowed);
  std::vector<std::thread> clients;
  clients.reserve(statuses.size());
  for (int& status : statuses) {
    clients.emplace_back(
        [&front, &status] { status = front.login("name=ops&password=wrong").status; });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 303), kFailuresAllowed);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), kFailuresAllowed);
}

TEST(ReadTokenTest, ATokenOpensTheApiAndTheFeedButNoPage) {
  Front front(webConfig("private"));
  const std::string bearer = "Authorization: Bearer t0ken-for-machines\r\n";
  EXPECT_EQ(front.send("GET", "/api/?type=server_info", bearer).status, 200);
  EXPECT_THAT(front.send("GET", "/api/?type=players&" + kSpan, bearer).body, HasSubstr("alice"));
  EXPECT_EQ(front.feed({kFeedCommands[0]}, bearer).replies.size(), 1u);
  EXPECT_EQ(front.send("GET", "/", bearer).status, 303);
  const test::RawResponse wrong =
      front.send("GET", "/api/?type=server_info", "Authorization: Bearer guessed\r\n");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(front.feed({}, "Authorization: Bearer guessed\r\n").status, 401);
}

TEST(AccessConfigTest, HashesThatAreNoneAndAPrivateFrontForNobodyAreRefused) {
  config::WebConfig web = webConfig("private");
  web.Viewers[0].Hash = "correct horse";
  EXPECT_EQ(Access::from(web).error().text(),
            "web.viewers[0].passwordHash is not an Argon2id hash (make one with: corvane "
            "hash-password)");
  web.Viewers.clear();
  web.Tokens.clear();
  EXPECT_THAT(Access::from(web).error().text(), HasSubstr("no viewer or token"));
  web.Access = "public";
  EXPECT_TRUE(Access::from(web).ok());
}

}  // namespace
}  // namespace corvane::web
