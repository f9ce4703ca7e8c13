#include "config/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/log.h"
#include "config/channel_kinds.h"
#include "config/decode.h"

namespace corvane::config {
namespace {

// The file Load reads: config.yml in the working directory unless the command line names another.
std::string& filePath() {
  static std::string path = "config.yml";
  return path;
}

std::string systemReason() { return std::system_category().message(errno); }

// The whole file; a folder opens but fails at the read.
Result<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("open " + path + ": " + systemReason());
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      Error error("read " + path + ": " + systemReason());
      ::close(fd);
      return error;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

void applyDefaults(ConfigData& config) {
  if (config.Web.Port == 0) {
    log::print("Port not defined in config, using 80 as default...");
    config.Web.Port = 80;
  }
  if (config.Web.Host.empty()) {
    log::print("Host not defined in config, using 0.0.0.0 as default...");
    config.Web.Host = "0.0.0.0";
  }
  if (config.Warn.DingTalkBot.Endpoint.empty())
    config.Warn.DingTalkBot.Endpoint = kDingTalkEndpoint;
}

}  // namespace

Result<ConfigData> loadFile(const std::string& path) {
  Result<std::string> content = readFile(path);
  if (!content) return Error("Error reading YAML file: " + content.error().text());
  Result<Decoded> decoded = decode(content.value());
  if (!decoded) return Error("Error parsing YAML data: " + decoded.error().text());
  for (const UnknownKey& key : decoded.value().unknownKeys) {
    log::print("[WARN] Unknown key in " + path + ", ignored: " + key.path + " (line " +
               std::to_string(key.line) + ")");
  }
  ConfigData& config = decoded.value().config;
  applyDefaults(config);
  return std::move(config);
}

void setFilePath(std::string path) { filePath() = std::move(path); }

ConfigData Load() {
  // A function-local static is initialised exactly once; concurrent first callers wait for it.
  static const ConfigData kLoaded = [] {
    Result<ConfigData> config = loadFile(filePath());
    if (!config) log::fatal(config.error().text());
    return std::move(config).value();
  }();
  return kLoaded;
}

}  // namespace corvane::config
