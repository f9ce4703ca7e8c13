// Apprise: the message handed to the apprise command with its URLs, which reach many more
// services, and which keeps each to its own service's length. The command runs without a shell,
// from an argument vector, in a process group of its own, and the whole group is killed once the
// bound has passed, so no helper it started lives on. Its URLs carry secrets, so its error output
// is logged with each one replaced, and every control byte in it escaped.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "common/joined.h"
#include "common/errno_text.h"
#include "common/log_text.h"
#include "monitor/notify/channel.h"
#include "monitor/notify/fit.h"

namespace corvane::monitor::notify {
namespace {

// The start of the command's error output that a failure line shows.
constexpr size_t kShownErrorBytes = 300;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The command's words with each URL as "<url N>".
std::string masked(std::string text, const std::vector<std::string>& urls) {
  for (size_t i = 0; i < urls.size(); ++i) {
    text = replaceAll(std::move(text), urls[i], "<url " + std::to_string(i + 1) + ">");
  }
  return text;
}

class Apprise final : public Channel {
 public:
  Apprise(std::vector<std::string> urls, std::string name)
      : Channel(std::move(name)), urls_(std::move(urls)) {
    // Enough that a URL begun within the shown part is read whole, and so masked whole.
    for (const std::string& url : urls_)
      keptErrorBytes_ = std::max(keptErrorBytes_, kShownErrorBytes + url.size());
  }

  Status send(const Message& message, std::chrono::milliseconds timeout) const override {
    // Markdown for detailed messages, with the names escaped for it.
    const Message worded =
        reworded(message, {.escape = message.detailed ? markdownEscaped : nullptr});
    std::string body = joined(worded.lines, "\n");
    if (body.empty()) body = worded.title;  // apprise wants a body
    std::vector<std::string> args = {kAppriseCommand, "-t", message.title, "-b", body};
    if (message.detailed) args.insert(args.end(), {"-i", "markdown"});
    args.insert(args.end(), urls_.begin(), urls_.end());
    return run(args, timeout);
  }

 private:
  Status run(std::vector<std::string>& args, std::chrono::milliseconds timeout) const {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Error("apprise: pipe: " + reason());
    Descriptor readEnd(pipeFds[0]);
    Descriptor writeEnd(pipeFds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    // The command gets none of the process's sockets and files.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own, led by the command
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    writeEnd.reset();
    if (spawned != 0) return Error("apprise: cannot run " + args[0] + ": " + errnoText(spawned));

    // Reads the error output while waiting, so a talkative command never blocks on the pipe.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string errors;
    bool open = true;
    int status = 0;
    auto readSome = [&](int waitMs) {
      pollfd p{.fd = readEnd.get(), .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, waitMs) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
      if (n > 0 && errors.size() < keptErrorBytes_) errors.append(buffer, static_cast<size_t>(n));
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) open = false;
      return n > 0;
    };
    for (;;) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        while (open && readSome(0)) {
        }
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(-pid, SIGKILL);  // the command and every process it started
        ::waitpid(pid, &status, 0);
        return Error("apprise: no result within " + std::to_string(timeout.count() / 1000) +
                     " s, killed");
      }
      if (!open) {
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
        continue;
      }
      readSome(static_cast<int>(std::min<int64_t>(left.count(), 100)));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Status();
    const std::string how = WIFEXITED(status)
                                ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                : "ended by signal " + std::to_string(WTERMSIG(status));
    errors = escapedForLog(masked(std::move(errors), urls_).substr(0, kShownErrorBytes));
    return Error("apprise " + how + (errors.empty() ? "" : ": " + errors));
  }

  static std::string reason() { return errnoText(errno); }

  std::vector<std::string> urls_;
  size_t keptErrorBytes_ = kShownErrorBytes;
};

}  // namespace

std::unique_ptr<Channel> makeApprise(const config::ChannelConfig& entry, std::string name) {
  return std::make_unique<Apprise>(entry.Urls, std::move(name));
}

}  // namespace corvane::monitor::notify
