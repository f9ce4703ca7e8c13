#pragma once
// "host:port" texts: the one reader of the addresses Corvane listens on and connects to, and the
// one writer of a host and a port as such a text.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane {

// Which rules a "host:port" text is read by. They differ in the host and the port's width only,
// and each is what its addresses have always been held to.
enum class HostPortForm {
  // An address to listen on (web.host and web.port joined, metrics.address): an IPv6 host in
  // brackets, no colon or bracket besides, a port of at most five digits; the listener's errors
  // name each of these ("too many colons in address").
  Listen,
  // The game server's address (rcon.host and rcon.port joined): rcon.host has always been taken
  // as it stands, so a bare IPv6 address ("::1") reads as the host, and a pair of brackets
  // around the host is dropped; the port, written from the configuration's number, may have any
  // width.
  Connect,
};

// A "host:port" text read: the host without brackets, and the port as text and as a number.
struct HostPort {
  std::string_view host;  // empty for every local address, or this machine
  std::string_view portText;
  uint16_t port = 0;
};

// Reads "host:port", split at the last colon, by the rules of `form`; the port is decimal digits,
// at most 65535. The refusal is the reason alone, for the caller to put after the address:
// "missing port in address", "invalid port", and for HostPortForm::Listen "missing ']' in
// address", "unexpected '[' in address", "too many colons in address".
Result<HostPort> readHostPort(std::string_view text, HostPortForm form);

// `host` and `port` as one "host:port" text, the host as it stands.
std::string hostPortText(std::string_view host, int64_t port);

}  // namespace corvane
