#include "control/commands.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ostream>

#include "common/errno_text.h"
#include "common/log.h"
#include "common/log_text.h"
#include "common/unique_fd.h"
#include "monitor/notify/message.h"
#include "store/forget.h"

namespace corvane::control {
namespace {

using std::chrono::seconds;

// How long the shell waits for the process's answer; forget rewrites the whole file first.
constexpr int kAnswerTimeoutMs = 5000;
constexpr int kForgetTimeoutMs = 30 * 60 * 1000;

constexpr std::array<std::string_view, 4> kCommands = {"mute", "unmute", "status", "forget"};

std::string durationWords(seconds length) {
  return monitor::notify::formatDuration(length.count(), "en");
}

std::string statusText(const ControlTargets& targets, clock::TimePoint now) {
  const monitor::LiveStatus status = targets.liveStatus.copy();
  std::string text = "server: ";
  if (status.isOnline && status.answered) {
    text += "online, TPS " +
            (status.tpsState == monitor::TpsState::Reading ? monitor::formatF2(status.tps)
                                                           : std::string("unknown")) +
            ", " + std::to_string(status.onlinePlayer) + "/" + std::to_string(status.maxPlayer) +
            " players\n";
  } else {
    text += status.isOnline ? "connected, no poll answered yet" : "offline";
    text += status.lastAnswer ? ", last answered " + clock::storageTimeText(*status.lastAnswer)
                              : std::string(", no poll answered since the start");
    text += "\n";
  }
  const monitor::Quiet& quiet = targets.quiet;
  text += "alerts: ";
  if (const std::optional<clock::TimePoint> until = quiet.mutedUntil(now)) {
    text += "muted until " + clock::storageTimeText(*until) + " (" +
            durationWords(std::chrono::duration_cast<seconds>(*until - now)) + " left)\n";
  } else if (const config::MaintenanceWindow* window = quiet.windowAt(now)) {
    text += "held back, maintenance window \"" + window->text + "\"\n";
  } else {
    text += "on\n";
  }
  std::string windows;
  for (const config::MaintenanceWindow& window : quiet.windows()) {
    windows += (windows.empty() ? "\"" : ", \"") + window.text + "\"";
  }
  text += "maintenance windows: " + (windows.empty() ? std::string("none") : windows) + "\n";
  switch (targets.sampler.getWarnLevel()) {
    case monitor::WarnLevel::Normal:
      text += "open alert: none\n";
      break;
    case monitor::WarnLevel::Warning:
      text += "open alert: low TPS\n";
      break;
    case monitor::WarnLevel::Critical:
      text += "open alert: offline\n";
      break;
  }
  return text;
}

std::string muteAnswer(std::string_view length, const ControlTargets& targets,
                       clock::TimePoint now) {
  int64_t count = 0;
  const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), count);
  if (ec != std::errc() || end != length.data() + length.size() || count <= 0 ||
      seconds(count) > monitor::kLongestMute) {
    return "error\nno such mute length\n";
  }
  if (Status failed = targets.quiet.mute(now + seconds(count)); !failed.ok()) {
    return "error\ncannot keep the mute: " + failed.error().text() + "\n";
  }
  const std::string until = clock::storageTimeText(*targets.quiet.mutedUntil(now));
  log::print("[INFO] Alerts muted until " + until + " by corvane mute");
  return "ok\nalerts muted until " + until + " (" + durationWords(seconds(count)) + ")\n";
}

std::string unmuteAnswer(const ControlTargets& targets, clock::TimePoint now) {
  Result<bool> wasMuted = targets.quiet.unmute(now);
  if (!wasMuted) return "error\ncannot end the mute: " + wasMuted.error().text() + "\n";
  if (!wasMuted.value()) return "ok\nalerts were not muted\n";
  log::print("[INFO] Alerts unmuted by corvane unmute");
  return "ok\nalerts are no longer muted\n";
}

std::string forgetAnswer(std::string_view name, const ControlTargets& targets) {
  if (targets.history == nullptr) return "error\nno history to forget in\n";
  const Result<store::Forgotten> forgotten = store::forgetPlayer(*targets.history, name);
  // The name itself stays out of the log: forgetting it is the point.
  if (!forgotten) {
    log::println("[ERROR] corvane forget failed:", forgotten.error());
    return "error\ncannot forget: " + forgotten.error().text() + "\n";
  }
  const std::string counts = std::to_string(forgotten.value().rows) + " samples and " +
                             std::to_string(forgotten.value().sessions) + " sessions";
  log::print("[INFO] corvane forget took a player's name out of " + counts);
  return "ok\nforgot the name in " + counts + "\n";
}

// Sends `request` to `socketPath` and gives the whole answer, or what kept it from coming within
// `timeoutMs`.
Result<std::string> askProcess(const std::string& socketPath, const std::string& request,
                               int timeoutMs) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return Error(socketPath + " is too long");
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Error("cannot make a socket: " + errnoText(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    switch (errno) {
      case ENOENT:
        return Error("corvane is not running here: there is no " + socketPath +
                     " (run this in the folder corvane runs in)");
      case ECONNREFUSED:
        return Error("corvane is not running here: " + socketPath +
                     " is left from a process that has ended");
      case EACCES:
        return Error("cannot reach " + socketPath +
                     ": permission denied (run this as the user that runs corvane)");
      default:
        return Error("cannot reach " + socketPath + ": " + errnoText(errno));
    }
  }
  const std::string line = request + "\n";
  if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(line.size())) {
    return Error("cannot reach " + socketPath + ": " + errnoText(errno));
  }
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{fd.get(), POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&wait, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      return Error("no answer from corvane on " + socketPath + " within " +
                   durationText(std::chrono::milliseconds(timeoutMs), " "));
    }
    char buffer[4096];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error("cannot read the answer: " + errnoText(errno));
    if (n == 0) return answer;
    answer.append(buffer, static_cast<size_t>(n));
    if (answer.size() > 65536) return Error("the answer of corvane is too long");
  }
}

// Whether `word`, the first argument, names one of these commands.
bool isControlCommand(std::string_view word) {
  for (const std::string_view command : kCommands) {
    if (word == command) return true;
  }
  return false;
}

}  // namespace


std::optional<seconds> parseMuteDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t total = 0;
  while (!text.empty()) {
    int64_t count = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (ec != std::errc() || end == text.data() + text.size() || count < 0) return std::nullopt;
    int64_t unit = 0;
    switch (*end) {
      case 's':
        unit = 1;
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'd':
        unit = 86400;
        break;
      default:
        return std::nullopt;
    }
    if (count > monitor::kLongestMute.count() / unit) return std::nullopt;
    total += count * unit;
    if (total > monitor::kLongestMute.count()) return std::nullopt;
    text.remove_prefix(static_cast<size_t>(end - text.data()) + 1);
  }
  if (total == 0) return std::nullopt;
  return seconds(total);
}

int runControlCommand(const std::vector<std::string_view>& args, std::ostream& out,
                      std::ostream& err, const std::string& socketPath) {
  if (args.empty() || !isControlCommand(args[0])) {
    err << "usage: corvane mute <duration> | corvane unmute | corvane status | corvane forget "
           "<name>\n";
    return 2;
  }
  std::string request(args[0]);
  if (args[0] == "mute") {
    if (args.size() != 2) {
      err << "corvane mute needs one duration, for example: corvane mute 2h\n";
      return 2;
    }
    const std::optional<seconds> length = parseMuteDuration(args[1]);
    if (!length) {
      err << "corvane mute: " << escapedForLog(args[1], {.quoted = true})
          << " is not a duration: write whole numbers with the units s, m, h or d, as in 30m, 2h "
             "or 1h30m, up to 366d\n";
      return 2;
    }
    request += " " + std::to_string(length->count());
  } else if (args[0] == "forget") {
    if (args.size() != 2 || args[1].empty() || args[1].find_first_of("\r\n") != std::string::npos) {
      err << "corvane forget needs one player name, for example: corvane forget Steve\n";
      return 2;
    }
    request += " " + std::string(args[1]);
  } else if (args.size() != 1) {
    err << "corvane " << args[0] << " takes no arguments\n";
    return 2;
  }
  Result<std::string> answer =
      askProcess(socketPath, request, args[0] == "forget" ? kForgetTimeoutMs : kAnswerTimeoutMs);
  if (!answer) {
    err << answer.error().text() << "\n";
    return 1;
  }
  const std::string& text = answer.value();
  if (text.starts_with("ok\n")) {
    out << text.substr(3);
    return 0;
  }
  err << (text.starts_with("error\n") ? text.substr(6)
                                      : "corvane gave an answer this command does not read\n");
  return 1;
}

std::string answerRequest(std::string_view request, const ControlTargets& targets,
                          clock::TimePoint now) {
  if (request == "status") return "ok\n" + statusText(targets, now);
  if (request == "unmute") return unmuteAnswer(targets, now);
  if (request.starts_with("mute ")) return muteAnswer(request.substr(5), targets, now);
  if (request.starts_with("forget ")) return forgetAnswer(request.substr(7), targets);
  return "error\nno such request\n";
}

std::unique_ptr<ControlServer> startControl(const ControlTargets& targets,
                                            const std::string& socketPath) {
  Result<std::unique_ptr<ControlServer>> server =
      ControlServer::start(socketPath, [targets](std::string_view request) {
        return answerRequest(request, targets, std::chrono::system_clock::now());
      });
  if (!server) {
    log::println(
        "[ERROR] No control socket, so corvane mute, unmute and status cannot reach this "
        "process:",
        server.error());
    return nullptr;
  }
  return std::move(server).value();
}

}  // namespace corvane::control
