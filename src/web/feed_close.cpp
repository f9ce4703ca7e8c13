#include "web/feed_close.h"

namespace corvane::web {

FeedEnding endingOf(const ws::Fault& fault) {
  return {"Error reading message: " + fault.reason, ws::closeFrame(fault.code, fault.reason)};
}

FeedEnding endingOf(const ws::Close& close) {
  return {close.code ? "Error reading message: the client closed the connection with close code " +
                           std::to_string(*close.code)
                     : "Error reading message: the client closed the connection without a close "
                       "code",
          ws::closeFrame(close.code)};
}

FeedEnding unreadableHistory(const Error& error) {
  return {"Error getting data from database: " + error.text(),
          ws::closeFrame(ws::kInternalError, "the history could not be read")};
}

FeedEnding unwritableReply(const Error& error) {
  return {"Error marshaling response: " + error.text(),
          ws::closeFrame(ws::kInternalError, "the reply could not be written")};
}

}  // namespace corvane::web
