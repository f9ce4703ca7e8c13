#pragma once
// The WebSocket history feed on "/ws": a page opens a WebSocket and pages through the stored
// samples with "earlier than " and "later than " commands, each answered by one JSON text
// message, or by none when the command fails.
//
// The opening handshake is checked and answered here, byte for byte; the frames are then left to
// Boost.Beast's websocket stream on the socket taken over from the HTTP server, with the close
// frames chosen here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/history_store.h"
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

// The reply to one incoming message: the compact JSON of the envelope with the samples asked for,
// in the blocks it was written in (a year of samples is hundreds of MiB), or nothing when the
// message gets no reply (the reason is logged).
std::optional<std::vector<std::string>> answerCommandInBlocks(monitor::Database& db,
                                                              std::string_view message);

// The route handler. Each connection opens its own handle on the history file at
// `databasePath`, which lives as long as the connection.
class WebSocketHandler {
 public:
  explicit WebSocketHandler(std::string databasePath = monitor::kHistoryPath);
  void operator()(ResponseWriter& writer, const Request& request) const;

 private:
  std::string databasePath_;
};

}  // namespace corvane::web
