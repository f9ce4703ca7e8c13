#pragma once
// The WebSocket history feed on "/ws": a page opens a WebSocket and pages through the stored
// samples with "earlier than " and "later than " commands, reads a span of any length in buckets
// with "range FROM TO POINTS", and what the players did with "players FROM TO" and "player FROM
// TO NAME" (web/feed_commands.h); each command is answered by one JSON text message, or by none
// when the command fails.
//
// The opening handshake is checked and answered byte for byte (web/feed_handshake.h), and the
// connection is then served through the feed's own message stream (web/feed_stream.h), with the
// feed's close rules (web/feed_close.h). Everything on one connection is sequential: a message is
// read, answered and sent before the next is read.

#include "web/counters.h"
#include "web/feed_stream.h"
#include "web/history_reader.h"
#include "web/http_server.h"

namespace corvane::web {

// The route handler. Reads the history through `history` and counts its open connections in
// `counters`; both must outlive the handler.
class WebSocketHandler {
 public:
  WebSocketHandler(HistoryReader& history, FeedOptions options, WebCounters& counters);
  asio::awaitable<void> operator()(ResponseWriter& writer, const Request& request) const;

 private:
  HistoryReader* history_;
  FeedOptions options_;
  WebCounters* counters_;
};

}  // namespace corvane::web
