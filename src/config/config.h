#pragma once
// The configuration record and its one-time loader. config.yml in the working directory is read
// once, at the first call of Load; every later call hands out a copy of the same values.

#include <cstdint>
#include <string>

#include "common/result.h"

namespace corvane::config {

struct WebConfig {
  std::string Host;
  int64_t Port = 0;
  // The listener's limits. Times are in seconds, 0 for no limit.
  int64_t Threads = 0;         // event-loop threads; 0 for one per processor
  int64_t MaxConnections = 0;  // open at once; 0 for what the descriptor limit allows
  int64_t HeaderTimeout = 30;  // for a request header, from accept or its first byte
  int64_t IdleTimeout = 120;   // a keep-alive connection between requests
  int64_t WriteTimeout = 60;   // a response or feed message the client takes no byte of
  int64_t PingInterval = 30;   // the feed pings a connection waiting for a command
  int64_t PongTimeout = 60;    // and ends it when no pong comes within this of a ping
};

struct RconConfig {
  std::string Host;
  int64_t Port = 0;
  std::string Password;
};

struct ServerInfoConfig {
  std::string Name;
  std::string Address;
  std::string Website;
  std::string Description;
};

struct DingTalkBotConfig {
  bool Enabled = false;
  std::string AccessToken;
  std::string Secret;
  std::string AtMobile;
  std::string Endpoint;  // robot URL; "https://oapi.dingtalk.com/robot/send" when not given
};

struct LowTpsConfig {
  bool Enabled = false;
  double Threold = 0;  // YAML key "threshold"
};

struct EnabledTypeConfig {
  LowTpsConfig LowTps;
  bool Offline = false;
};

struct WarnConfig {
  bool Enabled = false;  // read, consulted by nothing
  DingTalkBotConfig DingTalkBot;
  EnabledTypeConfig EnabledType;
};

struct HistoryConfig {
  // Raw samples older than this many days are deleted, the rollups and sessions kept; 0 keeps
  // every sample.
  int64_t KeepDays = 0;
};

struct ConfigData {
  WebConfig Web;
  RconConfig Rcon;
  ServerInfoConfig ServerInfo;
  WarnConfig Warn;
  HistoryConfig History;
};

// Gives a copy of the loaded configuration. The first call reads and decodes config.yml, logs the
// default-value messages, and ends the process (status 1) when the file cannot be read or decoded.
// Safe to call from any thread; concurrent first callers wait for the one load.
ConfigData Load();

// The work of Load's first call on one file: read it, decode it (decode.h), then fill in the
// defaults, logging the messages of the web listener's two. The error is the whole line that Load
// logs before its fatal stop ("Error reading YAML file: ..." or "Error parsing YAML data: ...").
Result<ConfigData> loadFile(const std::string& path);

}  // namespace corvane::config
