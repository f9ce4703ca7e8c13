#pragma once
// The Source RCON packet: little-endian 32-bit size, ID and type, the body, two zero bytes. The
// size counts everything after itself, so a packet on the wire is 4 + size bytes long.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::rcon {

// Packet types. A command request and the login's answer share the value 2.
inline constexpr int32_t SERVERDATA_AUTH = 3;
inline constexpr int32_t SERVERDATA_AUTH_RESPONSE = 2;
inline constexpr int32_t SERVERDATA_EXECCOMMAND = 2;
inline constexpr int32_t SERVERDATA_RESPONSE_VALUE = 0;

// Bounds of the size field: the ID, the type and the two zero bytes at least; 64 KiB at most.
inline constexpr int32_t kMinPacketSize = 10;
inline constexpr int32_t kMaxPacketSize = 65536;
inline constexpr size_t kMaxBodySize = kMaxPacketSize - kMinPacketSize;

// One decoded packet; its size is known from the body.
struct Pkg {
  int32_t ID = 0;
  int32_t Type = 0;
  std::string Body;
};

// The wire form of one packet. The body is copied unchanged; it must be at most kMaxBodySize bytes.
Result<std::string> encodePkg(int32_t id, int32_t type, std::string_view body);

// Takes one whole packet off the front of `buffer`, which holds the bytes received so far. Gives
// no packet while the buffer still lacks part of it, and an error when the size field is out of
// bounds: the stream can no longer be framed then.
Result<std::optional<Pkg>> takePkg(std::string& buffer);

}  // namespace corvane::rcon
