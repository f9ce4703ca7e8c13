#pragma once
// The configuration record and its one-time loader. config.yml in the working directory is read
// once, at the first call of Load; every later call hands out a copy of the same values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/result.h"
#include "config/maintenance.h"

namespace corvane::config {

// The fields are named after the keys of config.yml in UpperCamelCase (rcon.host is Rcon.Host), the
// names the configuration is known by.
// NOLINTBEGIN(readability-identifier-naming)
// One who may see what web.access keeps from the public: a viewer (its password's hash) or a
// machine's read token (the token's hash), each an Argon2id hash from `corvane hash-password`.
struct CredentialConfig {
  std::string Name;
  std::string Hash;  // viewers: YAML key "passwordHash"; tokens: "hash"
};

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
  // The http(s) address the public reaches the dashboard at, behind a reverse proxy; empty when
  // the dashboard is reached directly.
  std::string PublicUrl;
  // Connections open at once from one source (an IPv4 address, an IPv6 /64); 0 for no cap.
  int64_t MaxConnectionsPerAddress = 256;
  // Addresses or CIDR ranges of reverse proxies: their X-Forwarded-* headers are believed, and
  // the per-address cap leaves them alone.
  std::vector<std::string> TrustedProxies;
  int64_t MemoryBudget = 64;   // MiB all clients together may make the front hold; 0 for no limit
  // What a visitor without a session or token sees: "public" (everything), "counts" (everything
  // but player names) or "private" (the login page alone).
  std::string Access = "public";
  bool BadgePublic = false;  // "/badge.svg" shown to everyone in private mode too
  std::vector<CredentialConfig> Viewers;  // who may log in to the dashboard
  std::vector<CredentialConfig> Tokens;   // read tokens for the API and the feed
};

struct RconConfig {
  std::string Host;
  int64_t Port = 0;
  std::string Password;
  bool Mspt = false;  // send "mspt" after "tps" (Paper and its forks)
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

// One entry of warn.channels. Which fields a kind takes and needs is its row of kChannelKinds
// (channel_kinds.h), checked when the file is decoded.
struct ChannelConfig {
  std::string Kind;  // dingtalk, feishu, wecom, discord, slack, telegram, ntfy, webhook, apprise
  std::string Url;   // feishu, discord, slack, webhook: the whole webhook address
  std::string AccessToken;        // dingtalk
  std::string Secret;             // dingtalk, feishu: the signing secret (optional)
  std::string AtMobile;           // dingtalk
  std::string Key;                // wecom
  std::string Token;              // telegram: the bot token; ntfy: an access token (optional)
  std::string ChatId;             // telegram
  std::string Topic;              // ntfy
  std::vector<std::string> Urls;  // apprise
  std::string Endpoint;           // dingtalk, wecom, telegram, ntfy: the service's address
};

struct LowTpsConfig {
  bool Enabled = false;
  double Threshold = 0;             // YAML key "threshold"
  int64_t For = 0;                  // seconds below the threshold before the alert; 0 at once
  std::optional<double> RecoverAt;  // the TPS that ends the alert; the threshold when not given
};

// The lag rule: the mean milliseconds per tick (MSPT) above `Mspt`, where the server gives it.
struct LagConfig {
  bool Enabled = false;
  double Mspt = 50;                 // a tick's share of the second at 20 TPS
  int64_t For = 0;                  // seconds above it before the alert; 0 at once
  std::optional<double> RecoverAt;  // the MSPT at or below which it ends; `Mspt` when not given
};

struct EnabledTypeConfig {
  LowTpsConfig LowTps;
  LagConfig Lag;
  bool Offline = false;
  int64_t OfflineAfter = 0;  // seconds offline before the alert; 0 at once
};

struct WarnConfig {
  bool Enabled = false;  // read, consulted by nothing
  DingTalkBotConfig DingTalkBot;
  EnabledTypeConfig EnabledType;
  std::vector<ChannelConfig> Channels;
  std::string Style = "classic";  // classic or detailed
  std::string Language = "zh";    // zh or en, for detailed messages
  bool AnnounceStart = true;      // the start-up announcement
  // Weekly times in which the offline and low-TPS alerts are held back (config/maintenance.h).
  std::vector<MaintenanceWindow> Maintenance;
  int64_t RepeatEvery = 0;  // minutes between reminders of an alert that lasts; 0 for none
};

// The Prometheus endpoint, off while Address is empty.
struct MetricsConfig {
  std::string Address;        // "host:port" of its own listener
  bool PlayerSeries = false;  // one series per player online (as many series as players)
  // Addresses or CIDR ranges whose scrapes are served (empty: every address); by default the
  // loopback and private networks.
  std::vector<std::string> Allow = {
      "127.0.0.0/8",    "::1",      "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
      "169.254.0.0/16", "fc00::/7", "fe80::/10"};
};

struct LogConfig {
  log::Level Level = log::Level::Debug;  // YAML "debug", "info" or "error"
};

struct HistoryConfig {
  // Raw samples older than this many days are deleted, the rollups and sessions kept; 0 keeps
  // every sample.
  int64_t KeepDays = 0;
};

struct PrivacyConfig {
  // Players whose names are never shown, stored, or put in sessions and metrics; they are still
  // counted among the players online. Compared without regard to ASCII case.
  std::vector<std::string> HiddenPlayers;
  // Player names in samples, and sessions, older than this many days are forgotten (the counts
  // kept); 0 keeps them.
  int64_t ForgetAfterDays = 0;
};

struct ConfigData {
  WebConfig Web;
  RconConfig Rcon;
  ServerInfoConfig ServerInfo;
  WarnConfig Warn;
  MetricsConfig Metrics;
  LogConfig Log;
  HistoryConfig History;
  PrivacyConfig Privacy;
};
// NOLINTEND(readability-identifier-naming)

// Names the file that Load reads instead of config.yml in the working directory (--config).
// Called before the first Load, while the process has one thread.
void setFilePath(std::string path);

// Gives a copy of the loaded configuration. The first call reads and decodes config.yml, logs a
// warning for each unknown key and the default-value messages, and ends the process (status 1) when
// the file cannot be read or decoded. Safe to call from any thread; concurrent first callers wait
// for the one load.
ConfigData Load();

// The work of Load's first call on one file: read it, decode it (decode.h), log one line for each
// key it ignored ("[WARN] Unknown key in config.yml, ignored: web.prot (line 3)"), then fill in
// the defaults, logging the messages of the web listener's two. The error is the whole line that
// Load logs before its fatal stop ("Error reading YAML file: ..." or "Error parsing YAML data:
// ...").
Result<ConfigData> loadFile(const std::string& path);

}  // namespace corvane::config
