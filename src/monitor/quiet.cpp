#include "monitor/quiet.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <fstream>
#include <sstream>

#include "common/errno_text.h"
#include "common/log.h"
#include "common/unique_fd.h"

namespace corvane::monitor {
namespace {

using std::chrono::seconds;

Error systemError(const std::string& what, int error) {
  return Error(what + ": " + errnoText(error));
}

// Beyond this (the year 2255) a time no longer fits the clock's nanoseconds.
constexpr int64_t kLatestEnd = 9'000'000'000;

// The mute file's text: the end in whole seconds since the epoch, or nothing when it holds none.
std::optional<clock::TimePoint> readEnd(const std::string& text) {
  const std::string_view digits(text.data(), text.find_last_not_of('\n') + 1);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || value < 0 ||
      value > kLatestEnd) {
    return std::nullopt;
  }
  return clock::TimePoint(seconds(value));
}

// Writes `text` to `path` whole or not at all: a new file, owner only, renamed over the old one.
Status replaceFile(const std::string& path, const std::string& text) {
  const std::string fresh = path + ".new";
  UniqueFd fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return systemError("cannot write " + fresh, errno);
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return systemError("cannot write " + fresh, errno);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return systemError("cannot write " + fresh, errno);
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    return systemError("cannot rename " + fresh + " to " + path, errno);
  }
  return Status();
}

}  // namespace

Quiet::Quiet(std::vector<config::MaintenanceWindow> windows, std::string muteFile,
             clock::TimePoint now)
    : windows_(std::move(windows)), muteFile_(std::move(muteFile)) {
  std::ifstream in(muteFile_);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  const std::optional<clock::TimePoint> end = readEnd(text.str().substr(0, 64));
  if (!end) {
    log::print("[ERROR] " + muteFile_ + " holds no mute (the time it ends, in seconds since " +
               "1970), so alerts are not muted");
    return;
  }
  if (*end <= now) {
    (void)::unlink(muteFile_.c_str());
    return;
  }
  mutedUntil_ = end;
  log::print("[INFO] Alerts stay muted until " + clock::storageTimeText(*end) + " (" + muteFile_ +
             ")");
}

std::optional<clock::TimePoint> Quiet::mutedUntil(clock::TimePoint now) const {
  MutexLock guard(mutex_);
  if (mutedUntil_ && *mutedUntil_ > now) return mutedUntil_;
  return std::nullopt;
}

const config::MaintenanceWindow* Quiet::windowAt(clock::TimePoint now) const {
  if (windows_.empty()) return nullptr;
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return nullptr;
  const int weekday = (local.tm_wday + 6) % 7;  // Monday first
  const int minute = local.tm_hour * 60 + local.tm_min;
  for (const config::MaintenanceWindow& window : windows_) {
    if (window.contains(weekday, minute)) return &window;
  }
  return nullptr;
}

std::optional<std::string> Quiet::reason(clock::TimePoint now) const {
  if (const std::optional<clock::TimePoint> until = mutedUntil(now)) {
    return "muted until " + clock::storageTimeText(*until);
  }
  if (const config::MaintenanceWindow* window = windowAt(now)) {
    return "maintenance window \"" + window->text + "\"";
  }
  return std::nullopt;
}

Status Quiet::mute(clock::TimePoint until) {
  const auto end = std::chrono::duration_cast<seconds>(until.time_since_epoch());
  MutexLock guard(mutex_);
  if (Status failed = replaceFile(muteFile_, std::to_string(end.count()) + "\n"); !failed.ok()) {
    return failed;
  }
  mutedUntil_ = clock::TimePoint(end);
  return Status();
}

Result<bool> Quiet::unmute(clock::TimePoint now) {
  MutexLock guard(mutex_);
  if (::unlink(muteFile_.c_str()) != 0 && errno != ENOENT) {
    return systemError("cannot remove " + muteFile_, errno);
  }
  const bool wasMuted = mutedUntil_ && *mutedUntil_ > now;
  mutedUntil_.reset();
  return wasMuted;
}

}  // namespace corvane::monitor
