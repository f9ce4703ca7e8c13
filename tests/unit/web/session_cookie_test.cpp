/*
 * Checks two parsers of what a client sends: the session id taken from Cookie headers, and the
 * name and password taken from a login form body. Both give nothing, rather than a partial or
 * repaired value, when the input is malformed.
 */
#include "web/session_cookie.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "web/login.h"

namespace corvane::web {
namespace {

const std::string kId(64, 'c');

TEST(SessionCookieTest, OnlyAWellFormedSessionIdIsRead) {
  struct Case {
    std::vector<std::string> headers;
    std::optional<std::string> id;
  };
  // The id has to be exactly 64 characters, in lowercase here, under a name that matches whole. A
  // malformed value does not end the search: after corvane_session=bad the later good one is still
  // found.
  const std::vector<Case> cases = {
      {{"corvane_session=" + kId}, kId},
      {{"theme=dark;corvane_session=" + kId + "; lang=zh"}, kId},
      {{"theme=dark", "corvane_session=" + kId}, kId},
      {{"corvane_session=" + std::string(63, 'c')}, std::nullopt},
      {{"corvane_session=" + kId + "c"}, std::nullopt},
      {{"corvane_session=" + std::string(64, 'C')}, std::nullopt},
      {{"corvane_session=" + std::string(60'000, 'c')}, std::nullopt},
      {{"corvane_session = " + kId}, std::nullopt},
      {{"xcorvane_session=" + kId}, std::nullopt},
      {{"corvane_session=\"" + kId + "\""}, std::nullopt},
      {{"corvane_session=bad; corvane_session=" + kId}, kId},
      {{";;=;corvane_session"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    Request request;
    // insert keeps earlier fields of the same name, so a case can send several Cookie headers.
    for (const std::string& h : c.headers) request.insert(http::field::cookie, h);
    EXPECT_EQ(sessionCookieOf(request), c.id)
        << (c.headers.empty() ? "" : c.headers[0].substr(0, 90));
  }
}

TEST(LoginFormTest, TheFieldsAreFormDecodedAndBothNeeded) {
  struct Case {
    std::string body;
    std::optional<std::string> name;
    std::optional<std::string> password;
  };
  // An empty password counts as missing, and one broken escape rejects the form. The password with
  // a zero byte is built with its length, 4, since a plain literal would end at that byte.
  const std::vector<Case> cases = {
      {"name=ops&password=correct+horse", "ops", "correct horse"},
      {"password=%00%ff%0D%0A&name=%E5%BC%A0", "\xe5\xbc\xa0", std::string("\0\xff\r\n", 4)},
      {"name=ops&password=a%26b%3Dc", "ops", "a&b=c"},
      {"name=ops&password=", std::nullopt, std::nullopt},
      {"name=ops", std::nullopt, std::nullopt},
      {"name=ops&password=%zz", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<LoginForm> form = parseLoginForm(c.body);
    EXPECT_EQ(form ? std::optional(form->name) : std::nullopt, c.name) << c.body;
    EXPECT_EQ(form ? std::optional(form->password) : std::nullopt, c.password) << c.body;
  }
}

}  // namespace
}  // namespace corvane::web
