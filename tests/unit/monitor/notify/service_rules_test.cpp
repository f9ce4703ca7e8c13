// The channels against stand-ins that enforce each service's documented rules for a message: its
// length as the service counts it, and a text whose markup and escapes are whole. The limits and
// forms here are the services' own: Discord's content holds 2,000 characters; Slack asks for at
// most 4,000 characters of text; Telegram takes 1-4,096 characters after its HTML entities are
// parsed; a WeCom robot's Markdown holds 4,096 bytes; ntfy keeps 4,096 bytes as a message; a
// Feishu custom bot's body holds 20 KB (read as 20,000 bytes).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "monitor/notify/channel.h"
#include "monitor/notify/fit.h"
#include "support/robot_endpoint.h"

namespace corvane::monitor::notify {
namespace {

using namespace std::chrono_literals;
using test::RobotAnswer;
using test::RobotEndpoint;
using test::RobotRequest;

// UTF-16 code units of valid UTF-8: one per character, two beyond U+FFFF.
size_t utf16Units(std::string_view text) {
  size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Telegram's HTML read as Telegram reads it: the visible text, or why it is no such HTML.
struct Parsed {
  std::string text;
  std::string fault;
};
Parsed telegramParsed(std::string_view html) {
  Parsed out;
  std::vector<std::string> open;
  for (size_t at = 0; at < html.size();) {
    if (html[at] == '<') {
      const size_t end = html.find('>', at);
      if (end == std::string_view::npos) return {{}, "a tag left open"};
      const std::string tag(html.substr(at + 1, end - at - 1));
      if (tag == "b") {
        open.push_back(tag);
      } else if (tag == "/b" && !open.empty()) {
        open.pop_back();
      } else {
        return {{}, "an unknown tag <" + tag + ">"};
      }
      at = end + 1;
    } else if (html[at] == '&') {
      const size_t end = html.find(';', at);
      const std::string entity(html.substr(at, end == std::string_view::npos ? 1 : end - at + 1));
      if (entity == "&amp;") {
        out.text += '&';
      } else if (entity == "&lt;") {
        out.text += '<';
      } else if (entity == "&gt;") {
        out.text += '>';
      } else {
        return {{}, "a bad entity " + entity};
      }
      at += entity.size();
    } else {
      out.text += html[at++];
    }
  }
  if (!open.empty()) return {{}, "a tag not closed"};
  return out;
}

// A Markdown text whose every backslash escapes an ASCII punctuation character.
std::string markdownFault(std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\') continue;
    if (at + 1 == text.size() || std::ispunct(static_cast<unsigned char>(text[at + 1])) == 0)
      return "a backslash that escapes nothing";
    ++at;
  }
  return {};
}

// Slack's text: "&" only as one of its three entities, and no "<" or ">" of a name.
std::string slackFault(std::string_view text) {
  for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    const std::string_view rest = text.substr(at);
    if (!rest.starts_with("&amp;") && !rest.starts_with("&lt;") && !rest.starts_with("&gt;"))
      return "a bare & or a cut entity";
  }
  if (text.find_first_of("<>") != std::string_view::npos) return "a raw < or >";
  return {};
}

struct Service {
  const char* kind;
  // The text the service counts, as it reads it from the body, with what is wrong with its form.
  std::function<Parsed(const std::string& body, const boost::json::object&)> read;
  size_t most;
  bool bytes;  // the limit counts UTF-8 bytes, not characters
};

Parsed member(const boost::json::object& o, std::initializer_list<const char*> path,
              const std::function<std::string(std::string_view)>& fault = {}) {
  const boost::json::value* v = nullptr;
  const boost::json::object* at = &o;
  for (const char* name : path) {
    v = at != nullptr ? at->if_contains(name) : nullptr;
    if (v == nullptr) return {{}, std::string("no member ") + name};
    at = v->if_object();
  }
  if (!v->is_string()) return {{}, "not a text"};
  std::string text(v->as_string());
  return {text, fault ? fault(text) : ""};
}

const std::vector<Service>& services() {
  static const std::vector<Service> kServices = {
      {"discord",
       [](const std::string&, const boost::json::object& o) {
         return member(o, {"content"}, markdownFault);
       },
       2000, false},
      {"slack",
       [](const std::string&, const boost::json::object& o) {
         return member(o, {"text"}, slackFault);
       },
       4000, false},
      {"telegram",
       [](const std::string&, const boost::json::object& o) {
         Parsed text = member(o, {"text"});
         return text.fault.empty() ? telegramParsed(text.text) : text;
       },
       4096, false},
      {"wecom",
       [](const std::string&, const boost::json::object& o) {
         return member(o, {"markdown", "content"}, markdownFault);
       },
       4096, true},
      {"ntfy",
       [](const std::string&, const boost::json::object& o) {
         return member(o, {"message"}, [](std::string_view text) {
           return text.empty() ? std::string("an empty message reads \"triggered\"")
                               : markdownFault(text);
         });
       },
       4096, true},
      {"feishu",
       [](const std::string& body, const boost::json::object&) {
         return Parsed{body, ""};
       },
       20000, true},
  };
  return kServices;
}

const Service* serviceOf(std::string_view kind) {
  for (const Service& s : services()) {
    if (kind == s.kind) return &s;
  }
  return nullptr;
}

// The stand-in's refusal of a request that breaks `service`'s rules.
std::string refusal(const Service& service, const RobotRequest& request) {
  Result<boost::json::value> body = json::parse(request.body);  // UTF-8 checked too
  if (!body || !body.value().is_object()) return "not a JSON object";
  const Parsed text = service.read(request.body, body.value().as_object());
  if (!text.fault.empty()) return text.fault;
  const size_t length = service.bytes ? text.text.size() : utf16Units(text.text);
  if (length == 0) return "an empty text";
  if (length > service.most) return "longer than " + std::to_string(service.most);
  return {};
}

RobotAnswer successOf(std::string_view kind) {
  RobotAnswer answer;
  if (kind == "discord") answer = {.status = 204, .contentType = "text/plain", .body = ""};
  if (kind == "slack") answer = {.status = 200, .contentType = "text/plain", .body = "ok"};
  if (kind == "telegram") answer.body = R"({"ok":true,"result":{}})";
  if (kind == "feishu") answer.body = R"({"code":0,"msg":"success"})";
  if (kind == "ntfy") answer.body = R"({"id":"x","event":"message"})";
  if (kind == "webhook") answer = {.status = 200, .contentType = "text/plain", .body = ""};
  if (const Service* service = serviceOf(kind)) {
    answer.refuse = [service](const RobotRequest& r) { return refusal(*service, r); };
  }
  return answer;
}

config::ChannelConfig entryAt(std::string_view kind, const RobotEndpoint& e) {
  config::ChannelConfig c;
  c.Kind = std::string(kind);
  c.Url = e.base() + "/hook";
  c.Endpoint = kind == "dingtalk" ? e.url()
               : kind == "wecom"  ? e.base() + "/cgi-bin/webhook/send"
                                  : e.base();
  c.AccessToken = c.Key = c.Token = "t";
  c.Topic = "alerts";
  c.ChatId = "-1001";
  c.Secret = kind == "feishu" ? "fs-secret" : "";
  c.Urls = {"json://" + e.base().substr(7) + "/hook"};
  return c;
}

Message lowTps(std::vector<std::string> players, std::string_view language,
               std::string server = "Survival") {
  AlertFacts f;
  f.alert = Alert::LowTps;
  f.time = "2026-12-21 13:00:49";
  f.server = std::move(server);
  f.threshold = 18;
  f.tps = 12.5;
  f.since = "2026-12-21 13:00:19";
  f.seconds = 30;
  f.onlinePlayer = static_cast<int64_t>(players.size());
  f.maxPlayer = 200;
  f.players = std::move(players);
  return compose(f, "detailed", language);
}

// The text a service counts in the last request its stand-in received.
std::string receivedText(const Service& service, const RobotEndpoint& endpoint) {
  const RobotRequest r = endpoint.requests().back();
  const Result<boost::json::value> body = json::parse(r.body);
  return body ? service.read(r.body, body.value().as_object()).text : std::string();
}

size_t lengthOf(const Service& service, const std::string& text) {
  return service.bytes ? text.size() : utf16Units(text);
}

// `count` players whose names need escaping everywhere, the last one `extra` characters longer.
std::vector<std::string> players(size_t count, size_t extra) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.push_back("_服&<" + std::to_string(i % 10));
  if (!names.empty()) names.back() += std::string(extra, 'x');
  return names;
}

// A message exactly at its service's limit arrives whole; one character more arrives shortened,
// within the limit, its markup and escapes whole.
TEST(ServiceRules, AMessageAtTheLimitArrivesWholeAndOnePastItShortened) {
  for (const Service& service : services()) {
    SCOPED_TRACE(service.kind);
    RobotEndpoint endpoint(successOf(service.kind));
    const std::unique_ptr<Channel> channel = makeChannel(entryAt(service.kind, endpoint), 1);
    auto lengthWith = [&](size_t count, size_t extra) {
      const Status sent = channel->send(lowTps(players(count, extra), "en"), 10s);
      EXPECT_TRUE(sent.ok()) << sent.error().text();
      return lengthOf(service, receivedText(service, endpoint));
    };
    // How long a text each player makes, and so how many players and characters reach the limit
    // (the count of players online, in the text too, may grow by two digits on the way).
    const size_t one = lengthWith(1, 0);
    const size_t perPlayer = lengthWith(2, 0) - one;
    const size_t count = 1 + (service.most - one - 2) / perPlayer;
    const size_t extra = service.most - lengthWith(count, 0);

    EXPECT_EQ(lengthWith(count, extra), service.most);
    EXPECT_EQ(receivedText(service, endpoint).find("more"), std::string::npos);
    EXPECT_LE(lengthWith(count, extra + 1), service.most);
    EXPECT_NE(receivedText(service, endpoint).find("… and "), std::string::npos)
        << receivedText(service, endpoint);
  }
}

// A server name too long for even the shortest list is cut too, between characters.
TEST(ServiceRules, AServerNameTooLongIsCutBetweenCharacters) {
  RobotEndpoint endpoint(successOf("discord"));
  std::string server;
  for (int i = 0; i < 1500; ++i) server += "服_";
  const Status sent =
      makeChannel(entryAt("discord", endpoint), 1)->send(lowTps(players(3, 0), "zh", server), 10s);
  EXPECT_TRUE(sent.ok()) << sent.error().text();
  const std::string text = receivedText(*serviceOf("discord"), endpoint);
  EXPECT_NE(text.find("…"), std::string::npos);
  EXPECT_NE(text.find("… 另有 3 人"), std::string::npos) << text;
}

// A low-TPS alert with 200 players online arrives on every channel, in both languages, whole and
// readable: within each service's rules, naming every player or as many as fit and how many more.
TEST(ServiceRules, TwoHundredPlayersArriveOnEveryChannelInBothLanguages) {
  std::vector<std::string> names;
  names.reserve(200);
  for (int i = 0; i < 200; ++i) names.push_back("Player" + std::to_string(1000 + i));
  names[0] = "__Steve__";
  names[1] = "_Alex_x_";
  for (const char* kind :
       {"dingtalk", "feishu", "wecom", "discord", "slack", "telegram", "ntfy", "webhook"}) {
    for (const char* language : {"en", "zh"}) {
      SCOPED_TRACE(std::string(kind) + " " + language);
      RobotEndpoint endpoint(successOf(kind));
      const Status sent =
          makeChannel(entryAt(kind, endpoint), 1)->send(lowTps(names, language), 10s);
      EXPECT_TRUE(sent.ok()) << sent.error().text();
      ASSERT_EQ(endpoint.requests().size(), 1u);
      const std::string body = endpoint.requests()[0].body;
      const bool en = std::string_view(language) == "en";
      // The body as a reader sees it: escapes of names and JSON undone do not matter here; the
      // list either ends at the last player or says how many more there are.
      const bool whole = body.find("Player1199") != std::string::npos;
      const size_t more = body.find(en ? "… and " : "… 另有 ");
      EXPECT_TRUE(whole != (more != std::string::npos)) << body.substr(0, 300);
      if (more != std::string::npos) {
        const size_t start = more + std::string_view(en ? "… and " : "… 另有 ").size();
        const int left = std::stoi(body.substr(start));
        // The names shown are the first ones, in order, up to the one before the rest.
        const std::string lastShown = "Player" + std::to_string(1000 + 199 - left);
        EXPECT_NE(body.find(lastShown), std::string::npos) << left;
        EXPECT_EQ(body.find("Player" + std::to_string(1000 + 200 - left)), std::string::npos);
      }
      EXPECT_NE(body.find(en ? "TPS is low" : "TPS过低"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace corvane::monitor::notify
