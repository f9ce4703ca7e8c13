/*
 * Reads the session cookie out of a request's Cookie headers and builds the Set-Cookie values that
 * set and clear it, both with the same attributes.
 */
#include "web/session_cookie.h"

#include <algorithm>
#include <chrono>

#include "common/trim.h"
#include "web/viewer_sessions.h"

namespace corvane::web {

namespace {

bool isSessionId(std::string_view value) {
  return value.size() == 64 && std::all_of(value.begin(), value.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string attributes(bool secure) {
  return std::string("; Path=/; HttpOnly; SameSite=Strict") + (secure ? "; Secure" : "");
}

}  // namespace

std::optional<std::string> sessionCookieOf(const Request& request) {
  // A request may carry several Cookie fields, each with several pairs, so both levels are walked.
  auto [begin, end] = request.equal_range(http::field::cookie);
  for (auto it = begin; it != end; ++it) {
    std::string_view rest = it->value();
    while (!rest.empty()) {
      const size_t semicolon = rest.find(';');
      const std::string_view pair = trimmed(rest.substr(0, semicolon));
      rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
      const size_t equals = pair.find('=');
      if (equals == std::string_view::npos || pair.substr(0, equals) != kSessionCookie) continue;
      const std::string_view value = pair.substr(equals + 1);
      // A malformed value does not end the search: a later pair of the same name can still supply
      // the id.
      if (isSessionId(value)) return std::string(value);
    }
  }
  return std::nullopt;
}

std::string sessionCookieSetting(std::string_view id, bool secure) {
  const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(kSessionLifetime);
  return std::string(kSessionCookie) + "=" + std::string(id) + attributes(secure) +
         "; Max-Age=" + std::to_string(lifetime.count());
}

std::string endedCookieSetting(bool secure) {
  // The attributes begin with "; ", which leaves the value empty. Path matches the one used at
  // setting, since browsers replace a cookie by name, domain and path; Max-Age=0 expires it at
  // once.
  return std::string(kSessionCookie) + "=" + attributes(secure) + "; Max-Age=0";
}

}  // namespace corvane::web
