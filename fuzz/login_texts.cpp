// What a visitor sends to log in: the Cookie headers that may name a session, and the body of the
// login form.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/fuzz_support.h"
#include "web/login.h"
#include "web/session_cookie.h"

namespace {

using namespace corvane;

// A session id read from any header is one of the form the server gives, and one of its bytes.
void checkCookie(std::string_view text) {
  web::Request request;
  // One header per line, as a client may send several.
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    request.insert(web::http::field::cookie, text.substr(start, end - start));
    start = end + 1;
  }
  const std::optional<std::string> id = web::sessionCookieOf(request);
  if (!id) return;
  if (id->size() != 64 || id->find_first_not_of("0123456789abcdef") != std::string::npos) {
    fuzz::finding("a session cookie of a form the server never gives");
  }
  if (text.find(*id) == std::string_view::npos) fuzz::finding("a session id the input lacks");
}

void checkForm(std::string_view text) {
  const std::optional<web::LoginForm> form = web::parseLoginForm(text);
  if (form && (form->name.empty() || form->password.empty())) {
    fuzz::finding("a login form with an empty field");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkCookie(text);
  checkForm(text);
  return 0;
}
