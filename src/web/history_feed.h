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

#include <memory>

#include "web/access.h"
#include "web/counters.h"
#include "web/feed_stream.h"
#include "web/handler.h"
#include "web/history_reader.h"

namespace corvane::web {

// Lines of each kind that the feed's clients cause (a refused handshake, a connection a client
// ended, an unknown command, a refused time or range), written in any one second by all its
// connections together.
inline constexpr size_t kClientLinesPerSecond = 10;

// The route handler. Reads the history through `history` and counts its open connections in
// `counters`; both must outlive the handler. Its copies share one budget of client lines,
// `clientLinesPerSecond` of each kind (0: every line written). With `access`, a handshake is
// answered only as web.access admits it, and a connection that may not see player names gets
// none (players: empty lists of names; player: null).
class WebSocketHandler {
 public:
  WebSocketHandler(HistoryReader& history, FeedOptions options, WebCounters& counters,
                   size_t clientLinesPerSecond = kClientLinesPerSecond,
                   std::shared_ptr<Access> access = nullptr);
  asio::awaitable<void> operator()(ResponseWriter& writer, const Request& request) const;

  struct ClientLines;

 private:
  HistoryReader* history_;
  FeedOptions options_;
  WebCounters* counters_;
  std::shared_ptr<ClientLines> lines_;
  std::shared_ptr<Access> access_;
};

}  // namespace corvane::web
