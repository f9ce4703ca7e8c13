#pragma once
// The viewers' login and logout, on "/login" and "/logout": each a POST of the login page's form
// (application/x-www-form-urlencoded: "name" and "password"), answered with a redirect. The form
// is accepted only with an Origin of the dashboard itself (web.publicUrl where set, otherwise the
// request's Host), and the session cookie is SameSite=Strict, so that no other site can log a
// visitor in or out. No password, hash or session id reaches a log line or a reply.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/access.h"
#include "web/http_server.h"

namespace corvane::web {

struct LoginForm {
  std::string name;
  std::string password;
};

// The fields of a form body, form decoded; nothing when either is missing or empty.
std::optional<LoginForm> parseLoginForm(std::string_view body);

// POST /login: a session and its cookie for a viewer's right name and password, then to "/"; a
// wrong one counts against its source, then back to the login page ("/login.html#failed").
class LoginHandler {
 public:
  explicit LoginHandler(std::shared_ptr<Access> access) : access_(std::move(access)) {}
  boost::asio::awaitable<void> operator()(ResponseWriter& writer, const Request& request) const;

 private:
  std::shared_ptr<Access> access_;
};

// POST /logout: ends the session the cookie names, takes the cookie away, then to the login page.
class LogoutHandler {
 public:
  explicit LogoutHandler(std::shared_ptr<Access> access) : access_(std::move(access)) {}
  void operator()(ResponseWriter& writer, const Request& request) const;

 private:
  std::shared_ptr<Access> access_;
};

}  // namespace corvane::web
