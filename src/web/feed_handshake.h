#pragma once
// The opening handshake of the WebSocket history feed (RFC 6455, section 4.2): the checks of the
// client's request, in their order, and the two answers, refusal and switch, byte for byte.

#include <optional>
#include <string>
#include <string_view>

#include "web/handler.h"

namespace corvane::web {

// Why an opening handshake is refused: the status of the refusal and the reason for the log.
struct HandshakeRefusal {
  http::status status;
  std::string reason;
};

// Runs the handshake checks in their order (Connection, Upgrade, method, version, origin, key)
// and gives the first that fails, or nothing when the request may be upgraded. A request without
// Origin passes the origin check. With `publicUrl` empty, the Origin's host and port must be the
// request's Host; otherwise the Origin must be the web origin of `publicUrl` (scheme, host and
// port), the address the public reaches the dashboard at through a reverse proxy, which sends a
// Host of its own choosing.
std::optional<HandshakeRefusal> checkHandshake(const Request& request, std::string_view publicUrl);

// The origin check of the handshake, also the login form's: a request without Origin passes; with
// `publicUrl` empty the Origin's host and port must be the request's Host, otherwise the Origin
// must be the web origin of `publicUrl`.
bool originAllowed(const Request& request, std::string_view publicUrl);

// The Sec-WebSocket-Accept value for the client's Sec-WebSocket-Key.
std::string acceptKey(std::string_view key);

// Refuses a handshake: a plain-text error reply with the status's reason phrase, and the version
// this server speaks.
void refuseHandshake(ResponseWriter& writer, http::status status);

// The 101 answer that switches the connection to WebSocket, for the client's Sec-WebSocket-Key.
std::string switchingProtocols(std::string_view key);

}  // namespace corvane::web
