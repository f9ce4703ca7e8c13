#include "config/decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace corvane::config {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The error text of a decode that must fail.
std::string errorOf(const std::string& yaml) {
  const Result<Decoded> r = decode(yaml);
  EXPECT_FALSE(r.ok()) << yaml;
  return r.ok() ? "" : r.error().text();
}

ConfigData valueOf(const std::string& yaml) {
  const Result<Decoded> r = decode(yaml);
  EXPECT_TRUE(r.ok()) << yaml << "\n" << (r.ok() ? "" : r.error().text());
  return r.ok() ? r.value().config : ConfigData{};
}

// One value as written after the key, and what the field holds then (nullopt: an error).
template <class T>
struct Case {
  std::string written;
  std::optional<T> expected;
};

TEST(ConfigDecode, IntegerField) {
  const std::vector<Case<int64_t>> cases = {
      {"8080", 8080},
      {"+80", 80},
      {"-5", -5},
      {"0", 0},
      {"0x1F", 31},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"1_000", 1000},
      {"0b1_0__1", 5},
      {"8080.9", 8080},
      {"-2.7", -2},
      {"1e3", 1000},
      {".5", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"\"8080\"", std::nullopt},
      {"'8080'", std::nullopt},
      {"!!int 8080", std::nullopt},
      {"true", std::nullopt},
      {"yes", std::nullopt},
      {"08", std::nullopt},
      {"0x", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"0x_ff", std::nullopt},
      {"1_000x", std::nullopt},
      {"abc", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"9.3e18", std::nullopt},
      {"1e400", std::nullopt},
      {".inf", std::nullopt},
      {".nan", std::nullopt},
      {"[1]", std::nullopt},
      {"{a: 1}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const Result<Decoded> r = decode("web:\n  port: " + c.written + "\n");
    ASSERT_EQ(r.ok(), c.expected.has_value()) << (r.ok() ? "" : r.error().text());
    if (c.expected) {
      EXPECT_EQ(r.value().config.Web.Port, *c.expected);
    }
  }
}

TEST(ConfigDecode, FloatField) {
  const std::vector<Case<double>> cases = {
      {"15", 15},
      {"19.5", 19.5},
      {"-0.5", -0.5},
      {"1e2", 100},
      {"2.5E-1", 0.25},
      {".5", 0.5},
      {"1.", 1},
      {"0x10", 16},
      {"1_0.5", 10.5},
      {"+.inf", INFINITY},
      {"\"15\"", std::nullopt},
      {"true", std::nullopt},
      {"on", std::nullopt},
      {"abc", std::nullopt},
      {"1e", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1_.5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const Result<Decoded> r =
        decode("warn:\n  enabledType:\n    lowTps:\n      threshold: " + c.written + "\n");
    ASSERT_EQ(r.ok(), c.expected.has_value()) << (r.ok() ? "" : r.error().text());
    if (c.expected) {
      EXPECT_EQ(r.value().config.Warn.EnabledType.LowTps.Threshold, *c.expected);
    }
  }
}

TEST(ConfigDecode, BooleanField) {
  std::vector<Case<bool>> cases;
  for (const char* t : {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"}) {
    cases.push_back({t, true});
  }
  for (const char* f :
       {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"}) {
    cases.push_back({f, false});
  }
  for (const char* bad : {"1", "0", "tRUE", "yES", "enabled", "\"yes\"", "'true'", "[true]"}) {
    cases.push_back({bad, std::nullopt});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // Start from the opposite value so that a false result is seen to be written.
    const std::string other = c.expected == std::optional(false) ? "true" : "false";
    const Result<Decoded> r =
        decode("warn:\n  enabledType:\n    offline: " + c.written + "\n" +
               "  dingtalkBot:\n    enabled: " + c.written + "\n" + "  enabled: " + other + "\n");
    ASSERT_EQ(r.ok(), c.expected.has_value()) << (r.ok() ? "" : r.error().text());
    if (c.expected) {
      EXPECT_EQ(r.value().config.Warn.EnabledType.Offline, *c.expected);
      EXPECT_EQ(r.value().config.Warn.DingTalkBot.Enabled, *c.expected);
    }
  }
}

TEST(ConfigDecode, TextFieldTakesAnyScalarAsWritten) {
  const std::vector<Case<std::string>> cases = {
      {"0123", "0123"},
      {"yes", "yes"},
      {"1.50", "1.50"},
      {"0x1F", "0x1F"},
      {"true", "true"},
      {"\"a\\tb\"", "a\tb"},
      {"'it''s'", "it's"},
      {"\" \"", " "},
      {"\"\"", ""},
      {"|\n    two\n    lines", "two\nlines\n"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"[a]", std::nullopt},
      {"{a: b}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const Result<Decoded> r = decode("rcon:\n  password: " + c.written + "\n");
    ASSERT_EQ(r.ok(), c.expected.has_value()) << (r.ok() ? "" : r.error().text());
    if (c.expected) {
      EXPECT_EQ(r.value().config.Rcon.Password, *c.expected);
    }
  }
}

TEST(ConfigDecode, EveryKeyReachesItsField) {
  const ConfigData c = valueOf(R"(
web: {host: 127.0.0.1, port: 8080}
rcon: {host: mc.example, port: 25575, password: pw, mspt: true}
server_info: {name: N, address: A, website: W, description: D}
warn:
  enabled: true
  dingtalkBot: {enabled: true, accessToken: T, secret: S, atMobile: "*", endpoint: "http://e/x"}
  enabledType:
    lowTps: {enabled: true, threshold: 15.5}
    offline: true
metrics: {address: "127.0.0.1:9940", playerSeries: yes}
log: {level: info}
)");
  EXPECT_EQ(c.Web.Host, "127.0.0.1");
  EXPECT_EQ(c.Web.Port, 8080);
  EXPECT_EQ(c.Rcon.Host, "mc.example");
  EXPECT_EQ(c.Rcon.Port, 25575);
  EXPECT_EQ(c.Rcon.Password, "pw");
  EXPECT_TRUE(c.Rcon.Mspt);
  EXPECT_FALSE(valueOf("rcon: {port: 25575}\n").Rcon.Mspt);
  EXPECT_EQ(c.ServerInfo.Name, "N");
  EXPECT_EQ(c.ServerInfo.Address, "A");
  EXPECT_EQ(c.ServerInfo.Website, "W");
  EXPECT_EQ(c.ServerInfo.Description, "D");
  EXPECT_TRUE(c.Warn.Enabled);
  EXPECT_TRUE(c.Warn.DingTalkBot.Enabled);
  EXPECT_EQ(c.Warn.DingTalkBot.AccessToken, "T");
  EXPECT_EQ(c.Warn.DingTalkBot.Secret, "S");
  EXPECT_EQ(c.Warn.DingTalkBot.AtMobile, "*");
  EXPECT_EQ(c.Warn.DingTalkBot.Endpoint, "http://e/x");
  EXPECT_TRUE(c.Warn.EnabledType.LowTps.Enabled);
  EXPECT_EQ(c.Warn.EnabledType.LowTps.Threshold, 15.5);
  EXPECT_TRUE(c.Warn.EnabledType.Offline);
  EXPECT_EQ(c.Metrics.Address, "127.0.0.1:9940");
  EXPECT_TRUE(c.Metrics.PlayerSeries);
  EXPECT_EQ(c.Log.Level, log::Level::Info);
}

TEST(ConfigDecode, LogLevel) {
  const std::vector<Case<log::Level>> cases = {
      {"debug", log::Level::Debug},     {"info", log::Level::Info}, {"error", log::Level::Error},
      {"\"error\"", log::Level::Error}, {"~", log::Level::Debug},   {"INFO", std::nullopt},
      {"warn", std::nullopt},           {"1", std::nullopt},        {"[info]", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string yaml = "log:\n  level: " + c.written + "\n";
    if (c.expected) {
      EXPECT_EQ(valueOf(yaml).Log.Level, *c.expected) << c.written;
    } else {
      EXPECT_THAT(errorOf(yaml), HasSubstr("line 2: log.level: ")) << c.written;
      EXPECT_THAT(errorOf(yaml), HasSubstr(" is not debug, info or error")) << c.written;
    }
  }
  const ConfigData defaults = valueOf("");
  EXPECT_EQ(defaults.Log.Level, log::Level::Debug);
  EXPECT_EQ(defaults.Metrics.Address, "");
  EXPECT_FALSE(defaults.Metrics.PlayerSeries);
}

TEST(ConfigDecode, ListenerLimitsKeepTheirDefaultsUnlessGivenWithinTheirBounds) {
  const ConfigData defaults = valueOf("web: {port: 8080}\n");
  EXPECT_EQ(defaults.Web.Threads, 0);
  EXPECT_EQ(defaults.Web.MaxConnections, 0);
  EXPECT_EQ(defaults.Web.HeaderTimeout, 30);
  EXPECT_EQ(defaults.Web.IdleTimeout, 120);
  EXPECT_EQ(defaults.Web.WriteTimeout, 60);
  EXPECT_EQ(defaults.Web.PingInterval, 30);
  EXPECT_EQ(defaults.Web.PongTimeout, 60);
  EXPECT_EQ(defaults.Web.MaxConnectionsPerAddress, 256);
  EXPECT_TRUE(defaults.Web.TrustedProxies.empty());
  EXPECT_THAT(defaults.Metrics.Allow, ::testing::Contains("192.168.0.0/16"));

  const ConfigData given = valueOf(
      "web: {threads: 4, maxConnections: 5000, headerTimeout: 0, idleTimeout: ~, writeTimeout: "
      "10, pingInterval: 15, pongTimeout: 45, maxConnectionsPerAddress: 0, trustedProxies: "
      "[10.0.0.0/8, \"::1\"]}\nmetrics: {allow: []}\n");
  EXPECT_EQ(given.Web.MaxConnectionsPerAddress, 0);
  EXPECT_THAT(given.Web.TrustedProxies, ::testing::ElementsAre("10.0.0.0/8", "::1"));
  EXPECT_TRUE(given.Metrics.Allow.empty());  // every address
  EXPECT_EQ(given.Web.Threads, 4);
  EXPECT_EQ(given.Web.MaxConnections, 5000);
  EXPECT_EQ(given.Web.HeaderTimeout, 0);  // no limit
  EXPECT_EQ(given.Web.IdleTimeout, 120);  // null keeps the default
  EXPECT_EQ(given.Web.WriteTimeout, 10);
  EXPECT_EQ(given.Web.PingInterval, 15);
  EXPECT_EQ(given.Web.PongTimeout, 45);

  EXPECT_EQ(errorOf("web:\n  threads: -1\n  writeTimeout: 1e9\n  pongTimeout: \"5\"\n"),
            "3 problems in the configuration:\n"
            "  line 2: web.threads: \"-1\" is not between 0 and 1024\n"
            "  line 3: web.writeTimeout: \"1e9\" is not between 0 and 31536000\n"
            "  line 4: web.pongTimeout: quoted \"5\" is not an integer");
}

TEST(ConfigDecode, PublicUrlIsAnHttpOrHttpsAddress) {
  EXPECT_EQ(valueOf("web: {port: 8080}\n").Web.PublicUrl, "");
  EXPECT_EQ(valueOf("web: {publicUrl: \"\"}\n").Web.PublicUrl, "");
  for (const char* url : {"https://status.example.org/mc/", "http://127.0.0.1:8081/",
                          "HTTPS://Status.Example.org"}) {
    EXPECT_EQ(valueOf(std::string("web: {publicUrl: \"") + url + "\"}\n").Web.PublicUrl, url);
  }
  EXPECT_EQ(errorOf("web:\n  publicUrl: status.example.org/mc/\n  threads: 2\n"),
            "1 problem in the configuration:\n"
            "  line 2: web.publicUrl: \"status.example.org/mc/\" is not an http(s) URL");
  for (const char* bad : {"ftp://example.org/", "https:///mc/", "/mc/", "https://exa mple.org/",
                          "[1, 2]"}) {
    EXPECT_NE(errorOf(std::string("web:\n  publicUrl: ") + bad + "\n")
                  .find("web.publicUrl: "),
              std::string::npos)
        << bad;
  }
}

TEST(ConfigDecode, AccessIsPublicUnlessToldAndItsCredentialsNeedANameAndAHash) {
  const ConfigData defaults = valueOf("web: {port: 8080}\n");
  EXPECT_EQ(defaults.Web.Access, "public");
  EXPECT_TRUE(defaults.Web.Viewers.empty());
  EXPECT_TRUE(defaults.Web.Tokens.empty());
  EXPECT_FALSE(defaults.Web.BadgePublic);
  const ConfigData given = valueOf(
      "web:\n  access: private\n  badgePublic: true\n  viewers:\n    - {name: ops, passwordHash: \"$argon2id$x\"}\n"
      "  tokens:\n    - {name: grafana, hash: \"$argon2id$y\"}\n");
  EXPECT_EQ(given.Web.Access, "private");
  EXPECT_TRUE(given.Web.BadgePublic);
  ASSERT_EQ(given.Web.Viewers.size(), 1u);
  EXPECT_EQ(given.Web.Viewers[0].Name, "ops");
  EXPECT_EQ(given.Web.Viewers[0].Hash, "$argon2id$x");
  ASSERT_EQ(given.Web.Tokens.size(), 1u);
  EXPECT_EQ(given.Web.Tokens[0].Hash, "$argon2id$y");
  EXPECT_EQ(errorOf("web:\n  access: secret\n  viewers:\n    - {name: ops}\n"
                    "  tokens:\n    - {hash: x}\n"),
            "3 problems in the configuration:\n"
            "  line 2: web.access: \"secret\" is not one of public, counts, private\n"
            "  line 4: web.viewers[0]: has no passwordHash\n"
            "  line 6: web.tokens[0]: has no name");
}

TEST(ConfigDecode, PrivacyHidesNobodyAndForgetsNothingUnlessTold) {
  const ConfigData defaults = valueOf("web: {port: 8080}\n");
  EXPECT_TRUE(defaults.Privacy.HiddenPlayers.empty());
  EXPECT_EQ(defaults.Privacy.ForgetAfterDays, 0);
  const ConfigData given = valueOf("privacy: {hiddenPlayers: [Zed, eve], forgetAfterDays: 30}\n");
  EXPECT_EQ(given.Privacy.HiddenPlayers, (std::vector<std::string>{"Zed", "eve"}));
  EXPECT_EQ(given.Privacy.ForgetAfterDays, 30);
  EXPECT_EQ(errorOf("privacy:\n  forgetAfterDays: -1\n"),
            "1 problem in the configuration:\n"
            "  line 2: privacy.forgetAfterDays: \"-1\" is not between 0 and 36600");
}

TEST(ConfigDecode, HistoryKeepsEverySampleUnlessKeepDaysIsGiven) {
  EXPECT_EQ(valueOf("web: {port: 8080}\n").History.KeepDays, 0);
  EXPECT_EQ(valueOf("history: {keepDays: 90}\n").History.KeepDays, 90);
  EXPECT_EQ(errorOf("history:\n  keepDays: -1\n"),
            "1 problem in the configuration:\n"
            "  line 2: history.keepDays: \"-1\" is not between 0 and 36600");
}

TEST(ConfigDecode, NullsAbsentKeysAndEmptyFilesLeaveFieldsEmpty) {
  for (const char* yaml : {"", "# only a comment\n", "~\n", "web:\nrcon: ~\nwarn: null\n",
                           "web:\n  port:\n  host: ~\nwarn:\n  enabled: null\n"}) {
    SCOPED_TRACE(yaml);
    const ConfigData c = valueOf(yaml);
    EXPECT_EQ(c.Web.Port, 0);
    EXPECT_EQ(c.Web.Host, "");
    EXPECT_FALSE(c.Warn.Enabled);
  }
}

TEST(ConfigDecode, UnlistedKeysAreIgnoredAtEveryLevelAndNamed) {
  const std::string yaml = R"(
Web: {port: 1}
extra: [1, 2]
extra: again
? [complex, key]
: 3
web: {Port: 2, host: h, other: {deep: 1}, other: 2}
warn: {dingtalkBot: {token: x}, enabledType: {lowTps: {threold: 9}, ofline: true}}
log: {levle: info}
)";
  const ConfigData c = valueOf(yaml);
  EXPECT_EQ(c.Web.Port, 0);
  EXPECT_EQ(c.Web.Host, "h");
  EXPECT_EQ(c.Warn.EnabledType.LowTps.Threshold, 0);
  EXPECT_FALSE(c.Warn.EnabledType.Offline);

  const Result<Decoded> decoded = decode(yaml);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value().unknownKeys,
            (std::vector<UnknownKey>{{"Web", 2},
                                     {"extra", 3},
                                     {"extra", 4},
                                     {"web.Port", 7},
                                     {"web.other", 7},
                                     {"web.other", 7},
                                     {"warn.dingtalkBot.token", 8},
                                     {"warn.enabledType.lowTps.threold", 8},
                                     {"warn.enabledType.ofline", 8},
                                     {"log.levle", 9}}));
  const Result<Decoded> known = decode("web: {port: 1}\n");
  ASSERT_TRUE(known.ok());
  EXPECT_TRUE(known.value().unknownKeys.empty());
}

TEST(ConfigDecode, OnlyTheFirstDocumentCounts) {
  const ConfigData c = valueOf("web: {port: 1}\n---\nweb: {port: [bad}\n");
  EXPECT_EQ(c.Web.Port, 1);
}

TEST(ConfigDecode, AllProblemsAreReportedTogetherWithTheirLines) {
  EXPECT_EQ(errorOf("web:\n"
                    "  port: \"8080\"\n"
                    "  host: [a]\n"
                    "rcon:\n"
                    "  port: 99999999999999999999\n"
                    "  port: 1\n"
                    "warn:\n"
                    "  dingtalkBot:\n"
                    "    enabled: 1\n"
                    "  enabledType: \"on\\n\"\n"),
            "6 problems in the configuration:\n"
            "  line 2: web.port: quoted \"8080\" is not an integer\n"
            "  line 3: web.host: a list is not a text\n"
            "  line 5: rcon.port: \"99999999999999999999\" is beyond the 64-bit range\n"
            "  line 6: rcon.port: repeated key, first given at line 5\n"
            "  line 9: warn.dingtalkBot.enabled: \"1\" is not a boolean\n"
            "  line 10: warn.enabledType: quoted \"on\\n\" is not a mapping");
}

TEST(ConfigDecode, SectionsMustBeMappingsAndListedKeysUnique) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"- a\n- b\n",
       "1 problem in the configuration:\n  line 1: top level: a list is not a mapping"},
      {"just text\n",
       "1 problem in the configuration:\n  line 1: top level: \"just text\" is not a mapping"},
      {"web: 5\n", "1 problem in the configuration:\n  line 1: web: \"5\" is not a mapping"},
      {"web: {}\nweb: {}\n",
       "1 problem in the configuration:\n  line 2: web: repeated key, first given at line 1"},
      // An alias back to its own mapping is only a mapping where a text belongs.
      {"web: &w {host: *w}\n",
       "1 problem in the configuration:\n  line 1: web.host: a mapping is not a text"},
  };
  for (const auto& [yaml, error] : cases) {
    SCOPED_TRACE(yaml);
    EXPECT_EQ(errorOf(yaml), error);
  }
}

TEST(ConfigDecode, TextThatIsNotYamlIsOneLineWithItsPosition) {
  const std::vector<std::string> texts = {"web:\n  port: [1\n", "a: b: c\n",
                                          "x: " + std::string(5000, '[')};
  for (const std::string& yaml : texts) {
    SCOPED_TRACE(yaml.substr(0, 40));
    const std::string error = errorOf(yaml);
    EXPECT_THAT(error, StartsWith("line "));
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  EXPECT_THAT(errorOf("a: b: c\n"), HasSubstr("line 1, column 5"));
}

}  // namespace
}  // namespace corvane::config

namespace corvane::config {
namespace {

TEST(ConfigDecodeWarn, ChannelsTuningAndStyle) {
  const ConfigData c = valueOf(R"(warn:
  style: detailed
  language: en
  enabledType:
    offlineAfter: 30
    lowTps: {enabled: true, threshold: 15, for: 60, recoverAt: 17.5}
    lag: {enabled: true, mspt: 45.5, for: 30, recoverAt: 40}
  channels:
    - {kind: feishu, url: "https://open.feishu.cn/open-apis/bot/v2/hook/x", secret: s}
    - {kind: telegram, token: "1:t", chatId: "-100"}
    - kind: apprise
      urls: [ "tgram://1:t/-100", "mailto://u:p@example.com" ]
    - {kind: apprise, urls: "ntfy://topic"}
)");
  EXPECT_EQ(c.Warn.Style, "detailed");
  EXPECT_EQ(c.Warn.Language, "en");
  EXPECT_EQ(c.Warn.EnabledType.OfflineAfter, 30);
  EXPECT_EQ(c.Warn.EnabledType.LowTps.For, 60);
  EXPECT_EQ(c.Warn.EnabledType.LowTps.RecoverAt, 17.5);
  EXPECT_TRUE(c.Warn.EnabledType.Lag.Enabled);
  EXPECT_EQ(c.Warn.EnabledType.Lag.Mspt, 45.5);
  EXPECT_EQ(c.Warn.EnabledType.Lag.For, 30);
  EXPECT_EQ(c.Warn.EnabledType.Lag.RecoverAt, 40);
  ASSERT_EQ(c.Warn.Channels.size(), 4u);
  EXPECT_EQ(c.Warn.Channels[0].Kind, "feishu");
  EXPECT_EQ(c.Warn.Channels[0].Secret, "s");
  EXPECT_EQ(c.Warn.Channels[1].ChatId, "-100");
  EXPECT_EQ(c.Warn.Channels[2].Urls,
            (std::vector<std::string>{"tgram://1:t/-100", "mailto://u:p@example.com"}));
  EXPECT_EQ(c.Warn.Channels[3].Urls, std::vector<std::string>{"ntfy://topic"});

  // Without them, today's behaviour.
  const ConfigData old = valueOf("warn:\n  enabledType:\n    offline: true\n");
  EXPECT_EQ(old.Warn.Style, "classic");
  EXPECT_EQ(old.Warn.Language, "zh");
  EXPECT_EQ(old.Warn.EnabledType.OfflineAfter, 0);
  EXPECT_EQ(old.Warn.EnabledType.LowTps.For, 0);
  EXPECT_EQ(old.Warn.EnabledType.LowTps.RecoverAt, std::nullopt);
  EXPECT_FALSE(old.Warn.EnabledType.Lag.Enabled);
  EXPECT_EQ(old.Warn.EnabledType.Lag.Mspt, 50);
  EXPECT_EQ(old.Warn.EnabledType.Lag.RecoverAt, std::nullopt);
  EXPECT_TRUE(old.Warn.Channels.empty());
  EXPECT_TRUE(old.Warn.AnnounceStart);
  EXPECT_TRUE(old.Warn.Maintenance.empty());
  EXPECT_EQ(old.Warn.RepeatEvery, 0);
}

TEST(ConfigDecodeWarn, QuietSettings) {
  const ConfigData c = valueOf(R"(warn:
  announceStart: false
  repeatEvery: 30
  maintenance: ["03:00-03:15", "Sat,Sun 04:00-05:00"]
)");
  EXPECT_FALSE(c.Warn.AnnounceStart);
  EXPECT_EQ(c.Warn.RepeatEvery, 30);
  ASSERT_EQ(c.Warn.Maintenance.size(), 2u);
  EXPECT_EQ(c.Warn.Maintenance[0], parseMaintenanceWindow("03:00-03:15").value());
  EXPECT_EQ(c.Warn.Maintenance[1].text, "Sat,Sun 04:00-05:00");
  // One window alone is a list of one.
  EXPECT_EQ(valueOf("warn:\n  maintenance: 03:00-03:15\n").Warn.Maintenance.size(), 1u);
}

TEST(ConfigDecodeWarn, ABadEntryIsAnErrorNamingIt) {
  const struct {
    const char* yaml;
    const char* line;
  } cases[] = {
      {"warn:\n  channels:\n    - {kind: matrix, url: x}\n",
       "line 3: warn.channels[0]: unknown kind \"matrix\""},
      {"warn:\n  channels:\n    - {kind: slack, url: x}\n    - {kind: discord}\n",
       "line 4: warn.channels[1]: discord needs url"},
      {"warn:\n  channels:\n    - {kind: telegram, token: t}\n",
       "line 3: warn.channels[0]: telegram needs chatId"},
      {"warn:\n  channels:\n    - {url: x}\n", "line 3: warn.channels[0]: has no kind"},
      {"warn:\n  channels:\n    - {kind: apprise, urls: []}\n",
       "line 3: warn.channels[0]: apprise needs urls"},
      {"warn:\n  channels:\n    - {kind: apprise, urls: [[a]]}\n",
       "warn.channels[0].urls[0]: a list is not a text"},
      {"warn:\n  channels: {kind: slack}\n", "warn.channels: a mapping is not a list"},
      {"warn:\n  channels:\n    - slack\n", "warn.channels[0]: \"slack\" is not a mapping"},
      {"warn:\n  style: fancy\n", "warn.style: \"fancy\" is not one of classic, detailed"},
      {"warn:\n  language: fr\n", "warn.language: \"fr\" is not one of zh, en"},
      {"warn:\n  enabledType:\n    offlineAfter: -5\n",
       "warn.enabledType.offlineAfter: \"-5\" is not between 0 and 31536000"},
      {"warn:\n  enabledType:\n    lowTps: {recoverAt: high}\n",
       "warn.enabledType.lowTps.recoverAt: \"high\" is not a float"},
      {"warn:\n  maintenance:\n    - 03:00-03:15\n    - Mon 03:15-03:00\n",
       "line 4: warn.maintenance[1]: \"Mon 03:15-03:00\" is not a maintenance window: ends before "
       "it starts (a window over midnight is two windows, the first one up to 24:00) (write it as "
       "\"03:00-03:15\" or \"Mon,Thu 03:00-03:15\")"},
      {"warn:\n  maintenance: \"Mo 03:00-03:15\"\n",
       "line 2: warn.maintenance: quoted \"Mo 03:00-03:15\" is not a maintenance window: \"Mo\" is "
       "no day"},
      {"warn:\n  maintenance: {at: 3}\n", "warn.maintenance: a mapping is not a list of texts"},
      {"warn:\n  repeatEvery: -1\n", "warn.repeatEvery: \"-1\" is not between 0 and 527040"},
      {"warn:\n  announceStart: 1\n", "warn.announceStart: \"1\" is not a boolean"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(errorOf(c.yaml), HasSubstr(c.line)) << c.yaml;
  }
}

// Each entry is checked against its kind's row alone: a key another kind takes is unknown to it.
TEST(ConfigDecodeWarn, AnEntryTakesTheKeysOfItsKind) {
  const Result<Decoded> r = decode(R"(warn:
  channels:
    - {kind: discord, url: "https://discord.com/api/webhooks/1/x", secret: s, endpoint: e}
    - {kind: wecom, key: k, endpoint: "https://relay.example.org", url: u}
)");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().unknownKeys, (std::vector<UnknownKey>{{"warn.channels[0].secret", 3},
                                                            {"warn.channels[0].endpoint", 3},
                                                            {"warn.channels[1].url", 4}}));
  const std::vector<ChannelConfig>& channels = r.value().config.Warn.Channels;
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].Secret, "");
  EXPECT_EQ(channels[0].Endpoint, "");
  EXPECT_EQ(channels[1].Endpoint, "https://relay.example.org");
  EXPECT_EQ(channels[1].Url, "");
}

// A kind that exists only in this test: its row alone makes every check of an entry follow.
TEST(ConfigDecodeWarn, ARowOfItsOwnMakesAKind) {
  std::vector<ChannelKind> kinds(kChannelKinds.begin(), kChannelKinds.end());
  kinds.push_back({"pager",
                   {ChannelKey::Token, ChannelKey::Urls},
                   {ChannelKey::Secret},
                   "https://pager.example.org/send"});
  const struct {
    const char* entry;
    const char* error;  // nullptr: decoded
    std::vector<UnknownKey> unknown;
  } cases[] = {
      {"{kind: pager}", "line 3: warn.channels[0]: pager needs token", {}},
      {"{kind: pager, token: t, urls: []}", "line 3: warn.channels[0]: pager needs urls", {}},
      {"{kind: pager, token: t, urls: [a], secret: s}", nullptr, {}},
      {"{kind: pager, token: t, urls: a, url: u, endpoint: e}",
       nullptr,
       {{"warn.channels[0].url", 3}, {"warn.channels[0].endpoint", 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::string yaml = std::string("warn:\n  channels:\n    - ") + c.entry + "\n";
    // Without its row the kind does not exist.
    EXPECT_THAT(errorOf(yaml), HasSubstr("line 3: warn.channels[0]: unknown kind \"pager\""));
    const Result<Decoded> r = decode(yaml, kinds);
    if (c.error != nullptr) {
      ASSERT_FALSE(r.ok());
      EXPECT_THAT(r.error().text(), HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value().unknownKeys, c.unknown);
    ASSERT_EQ(r.value().config.Warn.Channels.size(), 1u);
    const ChannelConfig& channel = r.value().config.Warn.Channels[0];
    EXPECT_EQ(channel.Token, "t");
    EXPECT_FALSE(channel.Urls.empty());
    EXPECT_EQ(channel.Endpoint, "https://pager.example.org/send");
  }
}

}  // namespace
}  // namespace corvane::config
