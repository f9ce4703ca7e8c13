#include "web/websocket.h"

#include <boost/beast/websocket/detail/utf8_checker.hpp>
#include <utility>
#include <variant>

namespace corvane::web::ws {

namespace {

constexpr size_t kControlLimit = 125;

uint8_t byteAt(std::string_view bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

bool isControl(uint8_t opcode) { return (opcode & 0x8) != 0; }

bool isKnown(uint8_t opcode) { return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xa); }

Fault protocolError(std::string reason) { return {kProtocolError, std::move(reason)}; }

// An extended payload length: its bytes, most significant first.
uint64_t bigEndian(std::string_view bytes) {
  uint64_t value = 0;
  for (size_t k = 0; k < bytes.size(); ++k) value = value << 8 | byteAt(bytes, k);
  return value;
}

std::string unmasked(std::string_view payload, std::string_view mask) {
  std::string text(payload);
  for (size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char>(text[k] ^ mask[k % 4]);
  return text;
}

// A close frame's payload: empty, or a code the protocol allows and a reason in UTF-8.
Event closeEvent(std::string_view payload) {
  if (payload.empty()) return Close{};
  if (payload.size() == 1) return protocolError("a close payload of one byte");
  const auto code = static_cast<uint16_t>(byteAt(payload, 0) << 8 | byteAt(payload, 1));
  if (!isAllowedCloseCode(code)) {
    return protocolError("an invalid close code " + std::to_string(code));
  }
  if (!isUtf8(payload.substr(2))) return protocolError("a close reason that is not UTF-8");
  return Close{code};
}

// A frame's head: its bits, its opcode, its payload length and its size before the mask.
struct FrameHead {
  bool final;
  uint8_t opcode;
  uint64_t length;
  size_t size;
};

// The head of the frame at the front of `bytes`: nothing until all of it has arrived, a Fault
// when it breaks a rule of the frame alone.
std::optional<std::variant<FrameHead, Fault>> readHead(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const uint8_t first = byteAt(bytes, 0);
  const uint8_t second = byteAt(bytes, 1);
  FrameHead head{(first & 0x80) != 0, static_cast<uint8_t>(first & 0x0f), second & 0x7fu, 2};
  if ((first & 0x70) != 0) return protocolError("a reserved bit is set");
  if (!isKnown(head.opcode)) return protocolError("an undefined opcode");
  if ((second & 0x80) == 0) return protocolError("an unmasked frame");
  if (isControl(head.opcode) && (head.length > kControlLimit || !head.final)) {
    return protocolError(!head.final ? "a fragmented control frame" : "a control frame too long");
  }
  if (head.length >= 126) {
    const size_t extra = head.length == 126 ? 2 : 8;
    if (bytes.size() < 2 + extra) return std::nullopt;
    head.length = bigEndian(bytes.substr(2, extra));
    if (head.length >> 63) return protocolError("a payload length above 2^63");
    head.size += extra;
  }
  return head;
}

}  // namespace

bool isAllowedCloseCode(uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) ||
         (code >= 3000 && code <= 4999);
}

bool isUtf8(std::string_view text) {
  // Beast's checker, which its own WebSocket stream uses for the same rule.
  return boost::beast::websocket::detail::check_utf8(text.data(), text.size());
}

std::optional<Event> Reader::next(std::string_view& bytes) {
  for (;;) {
    const std::optional<std::variant<FrameHead, Fault>> read = readHead(bytes);
    if (!read) return std::nullopt;
    if (const Fault* fault = std::get_if<Fault>(&*read)) return *fault;
    const FrameHead& head = std::get<FrameHead>(*read);
    if (!isControl(head.opcode)) {
      if (std::optional<Fault> fault = refusedData(head.opcode, head.length)) return *fault;
    }
    const size_t frameSize = head.size + 4 + static_cast<size_t>(head.length);
    if (bytes.size() < frameSize) return std::nullopt;

    std::string payload = unmasked(bytes.substr(head.size + 4, static_cast<size_t>(head.length)),
                                   bytes.substr(head.size, 4));
    bytes.remove_prefix(frameSize);

    switch (static_cast<Opcode>(head.opcode)) {
      case Opcode::Ping:
        return Ping{std::move(payload)};
      case Opcode::Pong:
        return Pong{};
      case Opcode::Close:
        return closeEvent(payload);
      default:
        break;
    }
    if (std::optional<Event> message = joined(head.opcode, head.final, std::move(payload))) {
      return message;
    }
  }
}

std::optional<Fault> Reader::refusedData(uint8_t opcode, uint64_t length) const {
  if (opcode == 0x0 && !inMessage_) return protocolError("a continuation outside a message");
  if (opcode != 0x0 && inMessage_) return protocolError("a new message inside a message");
  if (length > messageLimit_ - (inMessage_ ? message_.size() : 0)) {
    return Fault{kMessageTooBig,
                 "a message larger than " + std::to_string(messageLimit_) + " bytes"};
  }
  return std::nullopt;
}

std::optional<Event> Reader::joined(uint8_t opcode, bool final, std::string payload) {
  if (!inMessage_) {
    inMessage_ = true;
    textMessage_ = opcode == 0x1;
    message_ = std::move(payload);
  } else {
    message_.append(payload);
  }
  if (!final) return std::nullopt;
  inMessage_ = false;
  if (textMessage_ && !isUtf8(message_)) {
    return Fault{kInvalidPayload, "a text message that is not UTF-8"};
  }
  return Message{std::exchange(message_, {})};
}

std::string frameHeader(Opcode opcode, bool final, uint64_t length) {
  std::string header{static_cast<char>((final ? 0x80 : 0) | static_cast<uint8_t>(opcode))};
  if (length < 126) {
    header.push_back(static_cast<char>(length));
  } else if (length <= 0xffff) {
    header +=
        {static_cast<char>(126), static_cast<char>(length >> 8), static_cast<char>(length & 0xff)};
  } else {
    header.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      header.push_back(static_cast<char>(length >> shift));
    }
  }
  return header;
}

std::string closeFrame(std::optional<uint16_t> code, std::string_view text) {
  std::string payload;
  if (code) {
    payload.push_back(static_cast<char>(*code >> 8));
    payload.push_back(static_cast<char>(*code & 0xff));
    payload.append(text.substr(0, kControlLimit - 2));
  }
  return frameHeader(Opcode::Close, true, payload.size()) + payload;
}

}  // namespace corvane::web::ws
