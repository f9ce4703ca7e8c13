#pragma once
// The plain-text error reply: how every part of the web front refuses a request.

#include <string_view>

#include "web/handler.h"

namespace corvane::web {

using StringResponse = http::response<http::string_body>;

// Makes `response` a plain-text error reply: no Content-Length of its own, Content-Type
// "text/plain; charset=utf-8" (replacing any other), X-Content-Type-Options "nosniff", the
// status, and the message followed by one line feed as the body. Other headers already set on
// `response` stay, so a caller can add its own before or after.
void setPlainTextError(StringResponse& response, http::status status, std::string_view message);

// Answers the request on `writer` with a plain-text error reply. Gives what writer.write gives.
bool replyError(ResponseWriter& writer, http::status status, std::string_view message);

}  // namespace corvane::web
