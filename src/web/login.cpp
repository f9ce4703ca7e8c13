/*
 * Handles the login and logout forms, turning a checked POST into a session change and a redirect.
 * Both handlers pass refusedForm first, and a refusal is answered at once with nothing changed.
 * Login then checks the body, registers an attempt for the client's address, awaits the password
 * check and reports the outcome before it opens a session. Both share one Access object, which
 * holds the sessions, the attempt counts and the log limiter.
 */
#include "web/login.h"

#include <boost/beast/core/string.hpp>

#include "common/log_text.h"
#include "web/feed_handshake.h"
#include "web/query_parameters.h"
#include "web/reply.h"
#include "web/session_cookie.h"

namespace corvane::web {

namespace {

// The checks every form passes first: the method, and an Origin of the dashboard's own (browsers
// send one with every POST; a request without one is no form of its pages).
std::optional<AccessRefusal> refusedForm(const Request& request, const Access& access) {
  if (request.method() != http::verb::post) {
    return AccessRefusal{http::status::method_not_allowed, "Method Not Allowed"};
  }
  if (request.find(http::field::origin) == request.end() ||
      !originAllowed(request, access.publicUrl())) {
    return AccessRefusal{http::status::forbidden, "Forbidden"};
  }
  return std::nullopt;
}

void redirect(ResponseWriter& writer, const Request& request, std::string_view to,
              const std::string& cookie = "") {
  // 303 makes the browser follow with a GET, so reloading the page it lands on does not send the
  // form again.
  StringResponse response{http::status::see_other, request.version()};
  response.set(http::field::location, to);
  response.set(http::field::cache_control, "no-store");
  if (!cookie.empty()) response.set(http::field::set_cookie, cookie);
  writer.write(response);
}

void refuse(ResponseWriter& writer, const AccessRefusal& refusal) {
  // A 405 answer has to carry an Allow header, so it is built here rather than by replyRefusal.
  if (refusal.status == http::status::method_not_allowed) {
    StringResponse response;
    setPlainTextError(response, refusal.status, refusal.message);
    response.set(http::field::allow, "POST");
    writer.write(response);
    return;
  }
  replyRefusal(writer, refusal);
}

}  // namespace

std::optional<LoginForm> parseLoginForm(std::string_view body) {
  // The leading "?" lets the query-string reader decode the body: "name=a&password=b" is read as
  // "?name=a&password=b".
  const std::string query = "?" + std::string(body);
  LoginForm form{queryParameter(query, "name"), queryParameter(query, "password")};
  if (form.name.empty() || form.password.empty()) return std::nullopt;
  return form;
}

boost::asio::awaitable<void> LoginHandler::operator()(ResponseWriter& writer,
                                                      const Request& request) const {
  if (const std::optional<AccessRefusal> refusal = refusedForm(request, *access_)) {
    co_return refuse(writer, *refusal);
  }
  const std::string& client = writer.remoteAddress();
  // Checked before parsing, since a body cut short could yield a shortened password that looks
  // complete.
  if (!writer.requestBodyWhole()) {
    co_return refuse(writer, {http::status::payload_too_large, "Payload Too Large"});
  }
  const std::string_view type = request[http::field::content_type];
  // Parameters after ";" are dropped before comparing, as in "application/x-www-form-urlencoded;
  // charset=utf-8". Without a ";", find gives npos and substr keeps the whole value.
  if (!boost::beast::iequals(type.substr(0, type.find(';')), "application/x-www-form-urlencoded")) {
    co_return refuse(writer, {http::status::unsupported_media_type, "Unsupported Media Type"});
  }
  std::optional<LoginForm> form = parseLoginForm(writer.requestBody());
  if (!form) {
    co_return refuse(writer, {http::status::bad_request, "the form needs a name and a password"});
  }
  // Comes before the password check, so a refused client costs no check. Malformed forms have
  // returned by now and do not count as attempts.
  if (std::optional<AccessRefusal> refusal = access_->beginAttempt(client)) {
    co_return refuse(writer, *refusal);
  }
  // The name and password are moved out here, so the code below uses the returned viewer and not
  // the form.
  const std::optional<std::string> viewer =
      co_await access_->checkLogin(std::move(form->name), std::move(form->password));
  // Runs before the branch, so that success and failure both end the attempt begun above.
  access_->endAttempt(client, viewer.has_value());
  if (!viewer) {
    access_->loginLines().print("web: a failed login from " + client);
    co_return redirect(writer, request, loginPageFrom("/login") + "#failed");
  }
  const std::string id = access_->sessions().open(*viewer);
  access_->loginLines().print("[INFO] web: the viewer \"" + escapedForLog(*viewer) +
                              "\" logged in from " + client);
  // The target is relative: from "/login" it leads to "/", and behind a proxy prefix such as
  // "/x/login" to "/x/".
  redirect(writer, request, "./", sessionCookieSetting(id, access_->secure()));
}

void LogoutHandler::operator()(ResponseWriter& writer, const Request& request) const {
  if (const std::optional<AccessRefusal> refusal = refusedForm(request, *access_)) {
    return refuse(writer, *refusal);
  }
  // Without a session cookie there is nothing to close, but the reply still clears the cookie and
  // redirects.
  if (const std::optional<std::string> id = sessionCookieOf(request))
    access_->sessions().close(*id);
  redirect(writer, request, loginPageFrom("/logout"), endedCookieSetting(access_->secure()));
}

}  // namespace corvane::web
