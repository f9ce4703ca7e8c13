/*
 * Decides whether a request gets pages, API data or player names, from the configured mode, a
 * session cookie or a bearer token. Access::from validates the configuration and builds the object
 * whose sessions, failure counts and recently accepted tokens the requests share. Pages pass
 * through gatedPages, which needs only a cookie lookup; admit may also have a token's hash checked
 * on a single worker thread. A hash check belongs between beginAttempt and endAttempt, which limit
 * attempts by source and bound how many wait.
 */
#include "web/access.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <utility>

#include "common/trim.h"
#include "web/address_ranges.h"
#include "web/query_parameters.h"
#include "web/reply.h"
#include "web/session_cookie.h"

namespace corvane::web {

namespace {

// How long a token found good is taken without its hash checked again, and how many are kept so.
constexpr std::chrono::minutes kTokenRecheck{10};
constexpr size_t kMostCheckedTokens = 64;

std::optional<AccessMode> modeNamed(std::string_view name) {
  if (name == "public") return AccessMode::Public;
  if (name == "counts") return AccessMode::Counts;
  if (name == "private") return AccessMode::Private;
  return std::nullopt;
}

// Stops at the first bad entry and names it by its index from 0, such as
// web.viewers[1].passwordHash for the second viewer.
Status checkHashes(const std::vector<config::CredentialConfig>& entries, std::string_view key,
                   std::string_view hashKey) {
  for (size_t i = 0; i < entries.size(); ++i) {
    // The hash itself stays out of the message: a password's hash is worth guarding too.
    if (!isPasswordHash(entries[i].Hash)) {
      return Error(std::string(key) + "[" + std::to_string(i) + "]." + std::string(hashKey) +
                   " is not an Argon2id hash (make one with: corvane hash-password)");
    }
  }
  return Status();
}

// The path of a request target, without its query.
std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// A read token sent in the address would reach access logs and proxies' logs.
bool namesTokenInQuery(std::string_view target) {
  return !queryParameter(target, "token").empty() ||
         !queryParameter(target, "access_token").empty();
}

// The token of "Authorization: Bearer TOKEN", if the request sends one.
std::optional<std::string_view> bearerToken(const Request& request) {
  const auto field = request.find(http::field::authorization);
  if (field == request.end()) return std::nullopt;
  const std::string_view value = trimmed(field->value());
  constexpr std::string_view kScheme = "bearer ";
  if (value.size() <= kScheme.size() ||
      !boost::beast::iequals(value.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  return trimmed(value.substr(kScheme.size()));
}

}  // namespace

// Goes one step up for each slash after the leading one: "/index.html" gives "login.html",
// "/a/b.html" gives "../login.html".
std::string loginPageFrom(std::string_view path) {
  std::string up;
  for (size_t slash = path.find('/', 1); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    up += "../";
  }
  return up + std::string(kLoginPage.substr(1));
}

bool isLoginAsset(std::string_view path) {
  // The page's texts (js/i18n.js) are the dashboard's, and hold nothing a visitor may not see.
  return path == kLoginPage || path == "/css/login.css" || path == "/favicon.svg" ||
         path == "/js/login.js" || path == "/js/i18n.js";
}

void leaveOutNames(store::PlayersReport& report) {
  report.top.clear();
  report.newPlayers.clear();
}

void leaveOutNames(store::IncidentsReport& report) {
  for (store::Incident& incident : report.incidents) incident.playerList.clear();
}

// A bracketed host loses its brackets and port ("[::1]:80" gives "::1"), and exactly one colon
// means IPv4 with a port. More colons mean a bare IPv6 address, kept whole. What does not parse
// counts under its own text.
std::string sourceOfClient(std::string_view client) {
  std::string_view host = client;
  if (host.starts_with('[')) {
    host = host.substr(1, host.find(']') - 1);
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    host = host.substr(0, host.find(':'));
  }
  boost::system::error_code ec;
  const IpAddress address = boost::asio::ip::make_address(std::string(host), ec);
  return ec ? std::string(client) : sourceOf(unmapped(address));
}

Result<std::shared_ptr<Access>> Access::from(const config::WebConfig& web) {
  const std::optional<AccessMode> mode = modeNamed(web.Access);
  if (!mode) return Error("web.access is not one of public, counts, private");
  if (const Status bad = checkHashes(web.Viewers, "web.viewers", "passwordHash"); !bad.ok()) {
    return bad.error();
  }
  if (const Status bad = checkHashes(web.Tokens, "web.tokens", "hash"); !bad.ok()) {
    return bad.error();
  }
  if (*mode == AccessMode::Private && web.Viewers.empty() && web.Tokens.empty()) {
    return Error("web.access is private, but there is no viewer or token to see anything");
  }
  return std::make_shared<Access>(*mode, web.Viewers, web.Tokens, web.PublicUrl);
}

// Members are initialized in the order the class declares them, so publicUrl_ must stay declared
// before secure_, which reads it.
Access::Access(AccessMode mode, std::vector<config::CredentialConfig> viewers,
               std::vector<config::CredentialConfig> tokens, std::string publicUrl)
    : mode_(mode),
      viewers_(std::move(viewers)),
      tokens_(std::move(tokens)),
      publicUrl_(std::move(publicUrl)),
      secure_(boost::beast::iequals(std::string_view(publicUrl_).substr(0, 6), "https:")),
      loginLines_(1) {
  // Without credentials checks_ stays null, so nothing may reach tokenMatches or checkLogin then;
  // admit sees to the former by testing tokens_.
  if (viewers_.empty() && tokens_.empty()) return;
  decoyHash_ = hashPassword(randomId());
  checks_ = std::make_unique<WorkerPool>(1);
}

std::optional<std::string> Access::viewerOf(const Request& request) const {
  if (viewers_.empty()) return std::nullopt;
  const std::optional<std::string> id = sessionCookieOf(request);
  if (!id) return std::nullopt;
  return sessions_.find(*id);
}

bool Access::admitsPage(const Request& request) const {
  if (mode_ != AccessMode::Private) return true;
  return isLoginAsset(pathOf(request.target())) || viewerOf(request).has_value();
}

// Uses `client` again after the token check, and holds `request` by reference, so the caller must
// keep both alive until the coroutine finishes.
boost::asio::awaitable<Admission> Access::admit(const Request& request, std::string_view client) {
  // This comes before the mode is looked at, so where tokens are configured, one in the address is
  // refused even if everything is public.
  if (!tokens_.empty() && namesTokenInQuery(request.target())) {
    co_return AccessRefusal{http::status::bad_request,
                            "a read token goes in the Authorization header, never in the address"};
  }
  if (mode_ == AccessMode::Public || viewerOf(request)) co_return Visit{};
  // A token that is sent but wrong ends in 401 even in counts mode, instead of falling back to a
  // visit without names. With no tokens configured the header is ignored.
  if (const std::optional<std::string_view> token = bearerToken(request);
      token && !tokens_.empty()) {
    if (std::optional<AccessRefusal> refusal = beginAttempt(client)) co_return std::move(*refusal);
    const bool good = co_await tokenMatches(std::string(*token));
    endAttempt(client, good);
    if (good) co_return Visit{};
    loginLines_.print("web: an unknown read token from " + std::string(client));
    co_return AccessRefusal{http::status::unauthorized, "Unauthorized"};
  }
  if (mode_ == AccessMode::Counts) co_return Visit{.names = false};
  co_return AccessRefusal{http::status::unauthorized, "Unauthorized"};
}

boost::asio::awaitable<bool> Access::tokenMatches(std::string token) {
  const SecretDigest digest = digestOf(token);
  const auto now = std::chrono::steady_clock::now();
  {
    // The lock is released before the co_await below, since a mutex must not be held across a
    // suspension that may resume on another thread.
    std::lock_guard guard(checkedMutex_);
    const auto found = checked_.find(digest);
    if (found != checked_.end() && now - found->second < kTokenRecheck) co_return true;
  }
  auto check = [this, token = std::move(token)] {  // a local, as in checkLogin
    bool any = false;
    // Every hash is checked, so that the time taken does not tell which token matched.
    for (const config::CredentialConfig& entry : tokens_) {
      // The match stands on the left so that || cannot skip it once `any` is true.
      any = passwordMatches(entry.Hash, token) || any;
    }
    return any;
  };
  const bool good = co_await checks_->run(std::move(check));
  if (good) {
    std::lock_guard guard(checkedMutex_);
    // Expired entries go first to make room. The time kept is from before the check, and a hit
    // does not renew it, so a token in steady use has its hash checked again after ten minutes.
    std::erase_if(checked_,
                  [now](const auto& entry) { return now - entry.second >= kTokenRecheck; });
    if (checked_.size() < kMostCheckedTokens) checked_[digest] = now;
  }
  co_return good;
}

boost::asio::awaitable<std::optional<std::string>> Access::checkLogin(std::string name,
                                                                      std::string password) {
  // A local rather than a temporary of the co_await: GCC 12 destroys a coroutine's temporary
  // captures twice.
  auto check = [this, name = std::move(name), password = std::move(password)] {
    const config::CredentialConfig* viewer = nullptr;
    for (const config::CredentialConfig& entry : viewers_) {
      // The comparison stands first, so each name is compared even after a hit; of two viewers
      // with the same name the first one counts.
      if (equalInConstantTime(entry.Name, name) && viewer == nullptr) viewer = &entry;
    }
    const bool matches = passwordMatches(viewer != nullptr ? viewer->Hash : decoyHash_, password);
    return matches && viewer != nullptr ? std::optional(viewer->Name) : std::nullopt;
  };
  co_return co_await checks_->run(std::move(check));
}

std::optional<AccessRefusal> Access::beginAttempt(std::string_view client) {
  const std::string source = sourceOfClient(client);
  if (const std::chrono::seconds wait = failures_.waitFor(source); wait.count() > 0) {
    return AccessRefusal{http::status::too_many_requests, "Too Many Requests", wait};
  }
  // fetch_add gives the count before the increment: with 31 waiting the attempt gets in as the
  // 32nd, with 32 it is undone and refused. As the failure is recorded only afterwards, a 503 does
  // not count against the source.
  if (waitingChecks_.fetch_add(1) >= kMostWaitingChecks) {
    --waitingChecks_;
    return AccessRefusal{http::status::service_unavailable, "Service Unavailable"};
  }
  failures_.failed(source);
  return std::nullopt;
}

// Must follow each beginAttempt that returned no refusal, exactly once, or its place among the
// waiting checks is not given back. A bad attempt just keeps the failure already recorded.
void Access::endAttempt(std::string_view client, bool good) {
  --waitingChecks_;
  if (good) failures_.forgive(sourceOfClient(client));
}

void replyRefusal(ResponseWriter& writer, const AccessRefusal& refusal, bool handshake) {
  StringResponse response;
  setPlainTextError(response, refusal.status, refusal.message);
  if (refusal.status == http::status::unauthorized) {
    response.set(http::field::www_authenticate, "Bearer realm=\"corvane\"");
  }
  if (refusal.retryAfter.count() > 0) {
    response.set(http::field::retry_after, std::to_string(refusal.retryAfter.count()));
  }
  if (handshake) response.set(http::field::sec_websocket_version, "13");
  writer.write(response);
}

Handler gatedPages(std::shared_ptr<Access> access, Handler pages) {
  // The mode never changes after construction, so testing it once here is enough, and the open
  // modes skip the gate at each request.
  if (access->mode() != AccessMode::Private) return pages;
  return [access = std::move(access), pages = std::move(pages)](ResponseWriter& writer,
                                                                const Request& request) {
    if (access->admitsPage(request)) return pages(writer, request);
    StringResponse response{http::status::see_other, request.version()};
    response.set(http::field::location, loginPageFrom(pathOf(request.target())));
    response.set(http::field::cache_control, "no-store");
    writer.write(response);
  };
}

}  // namespace corvane::web
