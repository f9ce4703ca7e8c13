#pragma once
// The server side of the WebSocket framing (RFC 6455, sections 5 and 7): reading the client's
// frames into messages and control frames, and the frames the server sends. The feed has rules
// of its own for close frames, pings and time limits, so the framing is kept apart from any
// socket: the reader takes bytes as they come, and says what they make.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::web::ws {

enum class Opcode : uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xa,
};

// Close codes the feed sends.
inline constexpr uint16_t kGoingAway = 1001;
inline constexpr uint16_t kProtocolError = 1002;
inline constexpr uint16_t kInvalidPayload = 1007;
inline constexpr uint16_t kMessageTooBig = 1009;
inline constexpr uint16_t kInternalError = 1011;

// Codes a close frame may carry (1000-1003, 1007-1013, 3000-4999).
bool isAllowedCloseCode(uint16_t code);

// Something the client sent that ends the connection: the close code to answer with and the
// fault, as the close frame's text and the log line name it.
struct Fault {
  uint16_t code;
  std::string reason;
};

// A whole message, its fragments joined. Text and binary messages are both commands.
struct Message {
  std::string payload;
};
struct Ping {
  std::string payload;
};
struct Pong {};
// The client's close frame: its code (none for an empty payload).
struct Close {
  std::optional<uint16_t> code;
};

using Event = std::variant<Message, Ping, Pong, Close, Fault>;

// Reads the client's frames. Frames must be masked; fragments are joined; control frames may
// come between fragments; a message longer than `messageLimit` is refused as soon as its length
// is known, and a text message must be UTF-8.
class Reader {
 public:
  explicit Reader(size_t messageLimit) : messageLimit_(messageLimit) {}

  // Takes what it can from the front of `bytes`, and gives the next event once a frame that
  // makes one is whole, or nothing when more bytes are needed. After a Fault or a Close, the
  // reader is done.
  std::optional<Event> next(std::string_view& bytes);
  // The room the fragments of an unfinished message take.
  [[nodiscard]] size_t joining() const { return inMessage_ ? message_.capacity() : 0; }

 private:
  // A fault when a data frame does not fit the message in hand or the limit.
  [[nodiscard]] std::optional<Fault> refusedData(uint8_t opcode, uint64_t length) const;
  // Adds a data frame's payload to the message; the message once its final frame is in.
  std::optional<Event> joined(uint8_t opcode, bool final, std::string payload);

  size_t messageLimit_;
  bool inMessage_ = false;
  bool textMessage_ = false;
  std::string message_;
};

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).
bool isUtf8(std::string_view text);

// The header of a server frame (unmasked) of `length` payload bytes.
std::string frameHeader(Opcode opcode, bool final, uint64_t length);

// A whole server close frame: the code, when there is one, and the text, the payload cut to the
// 125 bytes a control frame may carry.
std::string closeFrame(std::optional<uint16_t> code, std::string_view text = {});

}  // namespace corvane::web::ws
