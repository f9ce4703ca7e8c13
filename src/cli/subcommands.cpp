#include "cli/subcommands.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cli/health_probe.h"
#include "config/config.h"
#include "control/commands.h"
#include "monitor/monitor.h"
#include "monitor/notify/notifier.h"
#include "monitor/sampler.h"
#include "web/credentials.h"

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

// The password from standard input: one line typed at a terminal, which does not echo it, or
// everything a pipe gives; one line end at its end is not part of it.
std::string readPassword() {
  termios saved{};
  const bool terminal = ::isatty(STDIN_FILENO) != 0 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  std::string password;
  if (terminal) {
    // Echo goes off before the prompt shows: what is typed after it is then neither shown nor
    // discarded by the switch.
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fputs("Password: ", stderr);
    std::getline(std::cin, password);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  } else {
    password.assign(std::istreambuf_iterator<char>(std::cin), {});
    if (password.ends_with('\n')) password.pop_back();
    if (password.ends_with('\r')) password.pop_back();
  }
  return password;
}

// An Argon2id hash for web.viewers or web.tokens, of a password or token read without echo.
int hashPasswordCommand(const Invocation& /*invocation*/) {
  const std::string password = readPassword();
  if (password.empty()) {
    std::fputs("hash-password: the password is empty\n", stderr);
    return 1;
  }
  printLine(web::hashPassword(password));
  return 0;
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
    {"forget", "NAME", "take one player's name out of the stored history and sessions", 1, 1,
     control},
    {"hash-password", "", "print the hash of a password or token from standard input", 0, 0,
     hashPasswordCommand},
};

}  // namespace

std::span<const Subcommand> subcommands() { return kSubcommands; }

}  // namespace corvane::cli
