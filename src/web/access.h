#pragma once
// Who may see what of the web front (web.access): "public" shows everything to everyone;
// "counts" shows everyone the status, the TPS, the counts and the charts, and player names only
// to logged-in viewers and read tokens, the names left out of the replies themselves; "private"
// shows a visitor without a session the login page and its assets alone, and the API and the
// feed only to viewers and read tokens. Viewers log in through the login form (web/login.h) and
// are known by their session cookie; machines send a read token as "Authorization: Bearer", to
// the API and the feed only. Failed logins and unknown tokens count against their source
// (web/failed_logins.h).

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "common/worker_pool.h"
#include "config/config.h"
#include "store/incidents.h"
#include "store/sessions.h"
#include "web/credentials.h"
#include "web/failed_logins.h"
#include "web/http_server.h"
#include "web/limit_log.h"
#include "web/viewer_sessions.h"

namespace corvane::web {

enum class AccessMode { Public, Counts, Private };

// What an admitted request may be shown.
struct Visit {
  bool names = true;  // player names
};

// Why a request is not admitted: the status and message of its plain-text refusal, and for a
// 429 how long its source must wait.
struct AccessRefusal {
  http::status status;
  std::string message;
  std::chrono::seconds retryAfter{0};
};
using Admission = std::variant<Visit, AccessRefusal>;

// The pages a visitor without a session may have in private mode: the login page and its assets.
inline constexpr std::string_view kLoginPage = "/login.html";
// Hash checks that may wait for the checking thread at once; past it attempts get 503.
inline constexpr size_t kMostWaitingChecks = 32;
bool isLoginAsset(std::string_view path);
// The login page as a reference relative to `path` ("login.html", "../login.html"), so that it
// holds also under the path prefix of a reverse proxy.
std::string loginPageFrom(std::string_view path);

class Access {
 public:
  // From web.access, web.viewers, web.tokens and web.publicUrl. The refusal names the entry whose
  // hash is not an Argon2id hash, or a private front that nobody could see.
  static Result<std::shared_ptr<Access>> from(const config::WebConfig& web);

  [[nodiscard]] AccessMode mode() const { return mode_; }
  [[nodiscard]] bool hasViewers() const { return !viewers_.empty(); }
  // Whether the public reaches the dashboard by https (the cookie is then Secure).
  [[nodiscard]] bool secure() const { return secure_; }
  [[nodiscard]] const std::string& publicUrl() const { return publicUrl_; }

  // The viewer whose open session the request's cookie names.
  std::optional<std::string> viewerOf(const Request& request) const;

  // Whether a request for a page may have it: in private mode only a viewer's, or one for the
  // login page and its assets (gatedPages sends the others to the login page).
  [[nodiscard]] bool admitsPage(const Request& request) const;

  // Whether a request to the API or the feed is admitted, and what it may be shown. A read token
  // is checked here (on a worker of its own: its hash takes a moment), and a token in the query
  // string is refused. Never suspends for a request without a bearer token.
  boost::asio::awaitable<Admission> admit(const Request& request, std::string_view client);

  // The viewer `name` with the password `password`, checked on the worker: its name, or nothing
  // when there is no such viewer or the password is wrong. An unknown name costs as long as a
  // wrong password.
  boost::asio::awaitable<std::optional<std::string>> checkLogin(std::string name,
                                                                std::string password);

  // An attempt of `client` to log in or use a token, counted as a failure until endAttempt says
  // it was good, so that attempts made at once cannot pass the limit before their checks end.
  // The refusal when its source must wait (429), or when kMostWaitingChecks wait already (503).
  std::optional<AccessRefusal> beginAttempt(std::string_view client);
  void endAttempt(std::string_view client, bool good);

  ViewerSessions& sessions() { return sessions_; }
  LimitLog& loginLines() { return loginLines_; }

  Access(AccessMode mode, std::vector<config::CredentialConfig> viewers,
         std::vector<config::CredentialConfig> tokens, std::string publicUrl);

 private:
  boost::asio::awaitable<bool> tokenMatches(std::string token);

  const AccessMode mode_;
  const std::vector<config::CredentialConfig> viewers_;
  const std::vector<config::CredentialConfig> tokens_;
  const std::string publicUrl_;
  const bool secure_;
  // Checked against when the name given is no viewer's, so that it costs a check too.
  std::string decoyHash_;
  mutable ViewerSessions sessions_;  // a find notes the session's use
  FailedLogins failures_;
  LimitLog loginLines_;  // failed logins and unknown tokens, logins
  // Tokens found good lately, by their digest: a hash is checked once, not at every request.
  std::mutex checkedMutex_;
  std::map<SecretDigest, std::chrono::steady_clock::time_point> checked_;
  std::unique_ptr<WorkerPool> checks_;  // one thread: one hash's memory at a time
  std::atomic<size_t> waitingChecks_{0};
};

// A players report as a visitor without names gets it: the counts and the peak, no list of
// names.
void leaveOutNames(store::PlayersReport& report);
// Incidents as a visitor without names gets them: how many were on, not who.
void leaveOutNames(store::IncidentsReport& report);

// The source a client's address counts under (sourceOf), from the "ip:port" or "ip" of log lines.
std::string sourceOfClient(std::string_view client);

// Answers `writer` with the refusal; for the feed's handshake with its version header.
void replyRefusal(ResponseWriter& writer, const AccessRefusal& refusal, bool handshake = false);

// The static pages behind the gate of private mode: `pages` (a handler that answers at once) for
// a page the visitor may see, a redirect to the login page otherwise.
Handler gatedPages(std::shared_ptr<Access> access, Handler pages);

}  // namespace corvane::web
