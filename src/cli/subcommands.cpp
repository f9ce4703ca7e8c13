#include "cli/subcommands.h"

#include <cstdio>
#include <string>

#include "cli/health_probe.h"
#include "config/config.h"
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
    printLine(channel + ": " + (result ? "failed: " + result->text() : std::string("delivered")));
    allDelivered = allDelivered && !result;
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

constexpr Subcommand kSubcommands[] = {
    {"test-alert", "", "send one test message through every configured channel", 0, 0, testAlert},
    {"health", "", "exit 0 when the Corvane of this configuration answers HTTP",
     0, 0, health},
};

}  // namespace

std::span<const Subcommand> subcommands() { return kSubcommands; }

}  // namespace corvane::cli
