#pragma once
// The WebSocket history feed on "/ws": a page opens a WebSocket and pages through the stored
// samples with "earlier than " and "later than " commands, and reads a span of any length in
// buckets with "range FROM TO POINTS"; each command is answered by one JSON text message, or by
// none when the command fails.
//
// The opening handshake is checked and answered here, byte for byte, and the connection is then
// served by the feed's own frame layer (web/websocket.h), with the feed's close rules. Everything
// on one connection is sequential: a message is read, answered and sent before the next is read.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "web/history_reader.h"
#include "web/http_server.h"

namespace corvane::web {

// Why an opening handshake is refused: the status of the refusal and the reason for the log.
struct HandshakeRefusal {
  http::status status;
  std::string reason;
};

// Runs the handshake checks in their order (Connection, Upgrade, method, version, origin, key)
// and gives the first that fails, or nothing when the request may be upgraded.
std::optional<HandshakeRefusal> checkHandshake(const Request& request);

// The Sec-WebSocket-Accept value for the client's Sec-WebSocket-Key.
std::string acceptKey(std::string_view key);

// How the feed keeps an idle connection in check: a ping every `pingInterval` while it waits for
// a command, and the connection ends when no pong has come `pongTimeout` after a ping.
struct FeedOptions {
  std::chrono::milliseconds pingInterval = std::chrono::seconds(30);
  std::chrono::milliseconds pongTimeout = std::chrono::seconds(60);
};

FeedOptions feedOptionsFrom(const config::WebConfig& web);

// The route handler. Reads the history through `history`, which must outlive the handler.
class WebSocketHandler {
 public:
  explicit WebSocketHandler(HistoryReader& history, FeedOptions options = {});
  asio::awaitable<void> operator()(ResponseWriter& writer, const Request& request) const;

 private:
  HistoryReader* history_;
  FeedOptions options_;
};

}  // namespace corvane::web
