#pragma once
// The close rules of the WebSocket history feed: each way the feed itself ends a connection, with
// the line it logs and the close frame that goes out first, so the client learns why.

#include <string>

#include "common/result.h"
#include "web/websocket.h"

namespace corvane::web {

struct FeedEnding {
  std::string line;        // the log line
  std::string closeFrame;  // the whole close frame
};

// A fault in what the client sent (a pong overdue among them): the fault's code and reason.
FeedEnding endingOf(const ws::Fault& fault);
// The client's close frame: its code sent back, without a text.
FeedEnding endingOf(const ws::Close& close);
// A read of the history that failed: without a close the client would wait for a reply for ever.
FeedEnding unreadableHistory(const Error& error);
// A reply that could not be written once a fragment of it was out: the message cannot be taken
// back.
FeedEnding unwritableReply(const Error& error);

}  // namespace corvane::web
