#include "web/reply.h"

#include <string>

namespace corvane::web {

void setPlainTextError(StringResponse& response, http::status status, std::string_view message) {
  response.erase(http::field::content_length);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set("X-Content-Type-Options", "nosniff");
  response.result(status);
  response.body().assign(message);
  response.body().push_back('\n');
}

bool replyError(ResponseWriter& writer, http::status status, std::string_view message) {
  StringResponse response;
  setPlainTextError(response, status, message);
  return writer.write(response);
}

}  // namespace corvane::web
