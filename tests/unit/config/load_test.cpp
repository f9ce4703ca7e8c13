#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "config/config.h"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A fresh folder for config files, with the log captured while the test runs.
class ConfigLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvane-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    log::setSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override {
    log::setSink({});
    fs::remove_all(dir_);
  }
  std::string write(const std::string& content) {
    std::string path = (dir_ / "config.yml").string();
    std::ofstream(path) << content;
    return path;
  }

  fs::path dir_;
  std::vector<std::string> lines_;
};

TEST_F(ConfigLoad, DefaultsComeWithTheirMessagesPortFirst) {
  const Result<ConfigData> c = loadFile(write(""));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value().Web.Port, 80);
  EXPECT_EQ(c.value().Web.Host, "0.0.0.0");
  EXPECT_EQ(c.value().Warn.DingTalkBot.Endpoint, "https://oapi.dingtalk.com/robot/send");
  EXPECT_THAT(lines_,
              ElementsAre(EndsWith(" Port not defined in config, using 80 as default...\n"),
                          EndsWith(" Host not defined in config, using 0.0.0.0 as default...\n")));
}

TEST_F(ConfigLoad, UnknownKeysAreWarnedOfByPathBeforeTheDefaults) {
  const Result<ConfigData> c =
      loadFile(write("rcon:\n  pasword: hunter2\nwarn:\n  enabledType:\n    ofline: true\n"));
  ASSERT_TRUE(c.ok());
  const std::string file = (dir_ / "config.yml").string();
  EXPECT_THAT(lines_, ElementsAre(EndsWith(" [WARN] Unknown key in " + file +
                                           ", ignored: rcon.pasword (line 2)\n"),
                                  EndsWith(" [WARN] Unknown key in " + file +
                                           ", ignored: warn.enabledType.ofline (line 5)\n"),
                                  EndsWith(" Port not defined in config, using 80 as default...\n"),
                                  EndsWith(" Host not defined in config, using 0.0.0.0 as "
                                           "default...\n")));
  for (const std::string& line : lines_) EXPECT_EQ(line.find("hunter2"), std::string::npos);
}

// A channel kind that names its service by an address gets the service's own unless the entry
// names a relay; the kinds whose entry holds a whole URL keep theirs.
TEST_F(ConfigLoad, ChannelsGetTheirServicesAddresses) {
  const Result<ConfigData> c = loadFile(write(R"(warn:
  channels:
    - {kind: dingtalk, accessToken: t}
    - {kind: wecom, key: k}
    - {kind: telegram, token: t, chatId: "1"}
    - {kind: ntfy, topic: t}
    - {kind: ntfy, topic: t, endpoint: "https://ntfy.example.org"}
    - {kind: discord, url: "https://discord.com/api/webhooks/1/x"}
)"));
  ASSERT_TRUE(c.ok()) << c.error().text();
  std::vector<std::string> endpoints;
  for (const ChannelConfig& channel : c.value().Warn.Channels)
    endpoints.push_back(channel.Endpoint);
  EXPECT_THAT(endpoints, ElementsAre("https://oapi.dingtalk.com/robot/send",
                                     "https://qyapi.weixin.qq.com/cgi-bin/webhook/send",
                                     "https://api.telegram.org", "https://ntfy.sh",
                                     "https://ntfy.example.org", ""));
}

TEST_F(ConfigLoad, GivenValuesNeedNoDefaults) {
  const Result<ConfigData> c =
      loadFile(write("web: {host: \" \", port: 8080}\nwarn: {dingtalkBot: {endpoint: \"\"}}\n"));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value().Web.Host, " ");
  EXPECT_EQ(c.value().Web.Port, 8080);
  EXPECT_EQ(c.value().Warn.DingTalkBot.Endpoint, "https://oapi.dingtalk.com/robot/send");
  EXPECT_THAT(lines_, IsEmpty());
}

TEST_F(ConfigLoad, FailuresNameTheirStep) {
  const std::string missing = (dir_ / "absent.yml").string();
  EXPECT_EQ(loadFile(missing).error().text(),
            "Error reading YAML file: open " + missing + ": No such file or directory");
  EXPECT_EQ(loadFile(dir_.string()).error().text(),
            "Error reading YAML file: read " + dir_.string() + ": Is a directory");
  EXPECT_THAT(loadFile(write("web:\n  port: '80'\n")).error().text(),
              StartsWith("Error parsing YAML data: 1 problem in the configuration:\n  line 2: "));
  EXPECT_THAT(loadFile(write("web: [\n")).error().text(),
              StartsWith("Error parsing YAML data: line "));
  EXPECT_THAT(lines_, IsEmpty());
}

// Load works on config.yml in the working directory and ends the process on failure, so each
// case runs in a child process started in the test's folder.
class ConfigLoadOnce : public ConfigLoad {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ConfigLoad::SetUp();
    log::setSink({});
  }
};

TEST_F(ConfigLoadOnce, MissingOrInvalidFileIsAFatalStop) {
  EXPECT_EXIT(
      (fs::current_path(dir_), Load()), ::testing::ExitedWithCode(1),
      "^[0-9/]+ [0-9:]+ Error reading YAML file: open config.yml: No such file or directory\n$");
  write("web: {port: yes}\n");
  EXPECT_EXIT((fs::current_path(dir_), Load()), ::testing::ExitedWithCode(1),
              "Error parsing YAML data: 1 problem in the configuration:\n"
              "  line 1: web.port: \"yes\" is not an integer\n$");
}

TEST_F(ConfigLoadOnce, FileIsReadOnceAndEveryCallerGetsTheSameValues) {
  write("rcon: {password: 0123}\n");
  EXPECT_EXIT(
      {
        fs::current_path(dir_);
        std::vector<std::string> logged;
        log::setSink([&](std::string_view line) { logged.emplace_back(line); });
        std::vector<ConfigData> seen(8);
        std::vector<std::thread> threads;
        threads.reserve(seen.size());
        for (auto& s : seen) threads.emplace_back([&s] { s = Load(); });
        for (auto& t : threads) t.join();
        std::ofstream("config.yml") << "not: [valid\n";  // never read again
        seen.push_back(Load());
        bool same = true;
        for (const auto& s : seen) same = same && s.Rcon.Password == "0123" && s.Web.Port == 80;
        std::_Exit(same && logged.size() == 2 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvane::config
