#pragma once
// A WebSocket client for the feed's tests, over a RawClient: the handshake the tests send, the
// masked frames of a client, and the server's frames and messages read back.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "common/result.h"
#include "support/http_test_server.h"

namespace corvane::test {

inline const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";
inline const std::string kSwitching =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

inline std::string handshake(uint16_t port, const std::string& extra = "") {
  return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: " +
         kKey + "\r\n" + extra + "\r\n";
}

// A client frame: `first` is the byte with the final bit and opcode; masked unless told not.
inline std::string frame(uint8_t first, std::string_view payload, bool masked = true) {
  std::string out{static_cast<char>(first)};
  const char mask = masked ? '\x80' : '\0';
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(mask | payload.size()));
  } else {
    out.push_back(static_cast<char>(mask | 127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>(payload.size() >> shift));
    }
  }
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  if (masked) out.append(key, 4);
  for (size_t i = 0; i < payload.size(); ++i) {
    out.push_back(masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i]);
  }
  return out;
}

inline std::string closePayload(uint16_t code, std::string_view reason = "") {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)} +
         std::string(reason);
}

struct Frame {
  uint8_t first = 0;
  std::string payload;
  bool operator==(const Frame&) const = default;
};

inline void PrintTo(const Frame& f, std::ostream* os) {
  *os << "frame 0x" << std::hex << int(f.first) << " \"" << f.payload << "\"";
}

// Reads one server frame, which must be unmasked.
inline Result<Frame> readFrame(test::RawClient& client) {
  Result<std::string> head = client.readBytes(2);
  if (!head) return head.error();
  const auto byte = [](const std::string& s, size_t i) { return static_cast<uint8_t>(s[i]); };
  if (byte(head.value(), 1) & 0x80) return Error("a masked server frame");
  uint64_t length = byte(head.value(), 1) & 0x7f;
  if (length >= 126) {
    Result<std::string> extended = client.readBytes(length == 126 ? 2 : 8);
    if (!extended) return extended.error();
    length = 0;
    for (size_t i = 0; i < extended.value().size(); ++i) {
      length = length << 8 | byte(extended.value(), i);
    }
  }
  Result<std::string> payload = client.readBytes(length);
  if (!payload) return payload.error();
  return Frame{byte(head.value(), 0), payload.value()};
}

// One whole message: its fragments read and joined. `first` is the opcode byte of its first
// frame, `frames` how many frames it came in.
struct Message {
  uint8_t first = 0;
  std::string payload;
  size_t frames = 0;
};

inline Result<Message> readMessage(test::RawClient& client) {
  Message message;
  for (;;) {
    Result<Frame> frame = readFrame(client);
    if (!frame) return frame.error();
    if (message.frames++ == 0) message.first = frame.value().first;
    message.payload += frame.value().payload;
    if (frame.value().first & 0x80) return message;
  }
}

}  // namespace corvane::test
