#pragma once
// The viewer's session cookie: how it is read from a request, and the Set-Cookie values that
// give and take it. Only a value of the form a session id has (64 lower-case hexadecimal digits)
// is read; anything else, of any length, is as if no cookie had come.

#include <optional>
#include <string>
#include <string_view>

#include "web/http_server.h"

namespace corvane::web {

inline constexpr std::string_view kSessionCookie = "corvane_session";

// The session id the request's Cookie headers carry, the first well-formed one.
std::optional<std::string> sessionCookieOf(const Request& request);

// Set-Cookie for a new session `id`: HttpOnly, SameSite=Strict, for the whole site, until the
// session's lifetime ends at the latest; Secure when the public reaches the dashboard by https.
std::string sessionCookieSetting(std::string_view id, bool secure);
// Set-Cookie that takes the cookie away (logout).
std::string endedCookieSetting(bool secure);

}  // namespace corvane::web
