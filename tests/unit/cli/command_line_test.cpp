#include "cli/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/subcommands.h"

namespace corvane::cli {
namespace {

using ::testing::HasSubstr;
using Kind = Invocation::Kind;

int runNothing(const Invocation& /*invocation*/) { return 0; }

// A table like the real one, with a subcommand that takes operands.
constexpr Subcommand kTable[] = {
    {"test-alert", "", "send a test", 0, 0, runNothing},
    {"mute", "DURATION [REASON]", "mute the alerts", 1, 2, runNothing},
};

// An invocation in one line: what it runs, then the places it was given.
std::string described(const Invocation& invocation) {
  std::string text;
  switch (invocation.kind) {
    case Kind::Monitor: text = "monitor"; break;
    case Kind::Help: text = "help"; break;
    case Kind::Version: text = "version"; break;
    case Kind::Subcommand: text = std::string(invocation.subcommand->name); break;
  }
  for (const std::string& operand : invocation.operands) text += " " + operand;
  if (invocation.configPath) text += ", config " + *invocation.configPath;
  if (invocation.workdir) text += ", workdir " + *invocation.workdir;
  return text;
}

TEST(CommandLine, ReadsEachForm) {
  const std::pair<std::vector<std::string_view>, std::string_view> cases[] = {
      {{}, "monitor"},
      {{"--config", "/etc/corvane/a.yml"}, "monitor, config /etc/corvane/a.yml"},
      {{"--config=a.yml", "--workdir=/srv/a"}, "monitor, config a.yml, workdir /srv/a"},
      {{"--workdir", "/srv/a"}, "monitor, workdir /srv/a"},
      {{"--test-alert"}, "test-alert"},
      {{"test-alert"}, "test-alert"},
      {{"test-alert", "--config", "b.yml"}, "test-alert, config b.yml"},
      {{"--config", "b.yml", "--test-alert"}, "test-alert, config b.yml"},
      {{"mute", "10m"}, "mute 10m"},
      {{"--mute", "10m", "maintenance"}, "mute 10m maintenance"},
      // A value that looks like a command or an option is still the option's value.
      {{"--config", "test-alert"}, "monitor, config test-alert"},
      {{"--workdir", "--help"}, "monitor, workdir --help"},
      {{"--help"}, "help"},
      {{"test-alert", "--help"}, "help"},
      {{"--version"}, "version"},
      {{"-V", "--help"}, "help"},
  };
  for (const auto& [arguments, expected] : cases) {
    const Parsed parsed = parse(arguments, kTable);
    ASSERT_TRUE(parsed.invocation) << ::testing::PrintToString(arguments) << ": "
                                   << parsed.refusal;
    EXPECT_EQ(described(*parsed.invocation), expected) << ::testing::PrintToString(arguments);
  }
}

TEST(CommandLine, RefusesWhatItCannotRead) {
  const std::pair<std::vector<std::string_view>, std::string_view> cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      {{"status"}, "unknown command status"},
      {{"--config"}, "--config needs a value"},
      {{"--workdir"}, "--workdir needs a value"},
      {{"--config="}, "--config needs a value that is not empty"},
      {{"--config", ""}, "--config needs a value that is not empty"},
      {{"--config", "a.yml", "--config=b.yml"}, "--config is given twice"},
      {{"test-alert", "now"}, "test-alert takes no operand, not 1"},
      {{"test-alert", "--test-alert"}, "unknown option --test-alert"},
      {{"mute"}, "mute takes DURATION [REASON], not none"},
      {{"mute", "1m", "a", "b"}, "mute takes DURATION [REASON], not 3"},
      {{"test-alert", "--bogus"}, "unknown option --bogus"},
      {{"--help", "--bogus"}, "unknown option --bogus"},
  };
  for (const auto& [arguments, refusal] : cases) {
    const Parsed parsed = parse(arguments, kTable);
    EXPECT_FALSE(parsed.invocation) << ::testing::PrintToString(arguments);
    EXPECT_EQ(parsed.refusal, refusal) << ::testing::PrintToString(arguments);
  }
}

// Every row of the real table is in the help, with its operands.
TEST(CommandLine, TheUsageShowsEveryOptionAndSubcommand) {
  const std::string text = usage(subcommands());
  for (const std::string_view option : {"--config PATH", "--workdir DIR", "--help", "--version"}) {
    EXPECT_THAT(text, HasSubstr(option));
  }
  for (const Subcommand& s : subcommands()) {
    EXPECT_THAT(text, HasSubstr("\n  " + std::string(s.name) + " ")) << s.name;
    EXPECT_NE(s.run, nullptr) << s.name;
  }
  EXPECT_THAT(usage(kTable), HasSubstr("\n  mute DURATION [REASON]\n" + std::string(24, ' ') + "mute the alerts\n"));
}

}  // namespace
}  // namespace corvane::cli
