#include "cli/subcommands.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/health_probe.h"
#include "config/config.h"
#include "control/commands.h"
#include "monitor/monitor.h"
#include "monitor/notify/notifier.h"
#include "monitor/sampler.h"

namespace corvane::cli {
namespace {

void printLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// One test message through every configured channel, one line per channel; status 0 when every
// one was delivered.
int testAlert(const Invocation& /*invocation*/) {
  const config::ConfigData GlobalConfig = config::Load();
  const monitor::notify::Notifier notifier(GlobalConfig.Warn);
  if (notifier.channels() == 0) {
    printLine("no channel is configured (warn.dingtalkBot is disabled, warn.channels is empty)");
    return 1;
  }
  bool allDelivered = true;
  for (const auto& [channel, result] : notifier.deliver(monitor::momentMessage(
           monitor::Alert::Test, monitor::alertSettingsFrom(GlobalConfig)))) {
    printLine(channel + ": " +
              (!result.ok() ? "failed: " + result.error().text() : std::string("delivered")));
    allDelivered = allDelivered && result.ok();
  }
  return allDelivered ? 0 : 1;
}

// Whether the Corvane of this configuration answers on its HTTP port: a container's or a
// supervisor's health check.
int health(const Invocation& /*invocation*/) {
  const config::ConfigData GlobalConfig = config::Load();
  const HealthAnswer answer = probeHealth(GlobalConfig.Web);
  printLine(answer.text);
  return answer.healthy ? 0 : 1;
}

// mute, unmute and status: asked of the running process over its control socket in data/.
int control(const Invocation& invocation) {
  std::vector<std::string_view> args{invocation.subcommand->name};
  args.insert(args.end(), invocation.operands.begin(), invocation.operands.end());
  return control::runControlCommand(args, std::cout, std::cerr);
}

constexpr Subcommand kSubcommands[] = {
    {"test-alert", "", "send one test message through every configured channel", 0, 0, testAlert},
    {"health", "", "exit 0 when the Corvane of this configuration answers HTTP",
     0, 0, health},
    {"mute", "DURATION", "hold back the offline and low-TPS alerts for DURATION (30m, 2h, 1h30m)",
     1, 1, control},
    {"unmute", "", "end the mute", 0, 0, control},
    {"status", "", "the running Corvane's server, mute, maintenance windows and open alert", 0, 0,
     control},
};

}  // namespace

std::span<const Subcommand> subcommands() { return kSubcommands; }

}  // namespace corvane::cli
