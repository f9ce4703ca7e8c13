#include "web/websocket.h"

#include <boost/beast/websocket/detail/utf8_checker.hpp>
#include <utility>

namespace corvane::web::ws {

namespace {

constexpr size_t kControlLimit = 125;

uint8_t byteAt(std::string_view bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

bool isControl(uint8_t opcode) { return (opcode & 0x8) != 0; }

bool isKnown(uint8_t opcode) { return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xa); }

Fault protocolError(std::string reason) { return {kProtocolError, std::move(reason)}; }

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
    if (bytes.size() < 2) return std::nullopt;
    const uint8_t first = byteAt(bytes, 0);
    const uint8_t second = byteAt(bytes, 1);
    const bool final = (first & 0x80) != 0;
    const uint8_t opcode = first & 0x0f;
    if ((first & 0x70) != 0) return protocolError("a reserved bit is set");
    if (!isKnown(opcode)) return protocolError("an undefined opcode");
    if ((second & 0x80) == 0) return protocolError("an unmasked frame");

    size_t headerSize = 2;
    uint64_t length = second & 0x7f;
    if (isControl(opcode) && (length > kControlLimit || !final)) {
      return protocolError(!final ? "a fragmented control frame" : "a control frame too long");
    }
    if (length >= 126) {
      const size_t extra = length == 126 ? 2 : 8;
      if (bytes.size() < 2 + extra) return std::nullopt;
      length = 0;
      for (size_t k = 0; k < extra; ++k) length = length << 8 | byteAt(bytes, 2 + k);
      if (length >> 63) return protocolError("a payload length above 2^63");
      headerSize += extra;
    }

    if (!isControl(opcode)) {
      if (opcode == 0x0 && !inMessage_) return protocolError("a continuation outside a message");
      if (opcode != 0x0 && inMessage_) return protocolError("a new message inside a message");
      if (length > messageLimit_ - (inMessage_ ? message_.size() : 0)) {
        return Fault{kMessageTooBig,
                     "a message larger than " + std::to_string(messageLimit_) + " bytes"};
      }
    }
    const size_t frameSize = headerSize + 4 + static_cast<size_t>(length);
    if (bytes.size() < frameSize) return std::nullopt;

    const std::string_view mask = bytes.substr(headerSize, 4);
    std::string payload(bytes.substr(headerSize + 4, static_cast<size_t>(length)));
    for (size_t k = 0; k < payload.size(); ++k) {
      payload[k] = static_cast<char>(payload[k] ^ mask[k % 4]);
    }
    bytes.remove_prefix(frameSize);

    switch (static_cast<Opcode>(opcode)) {
      case Opcode::Ping:
        return Ping{std::move(payload)};
      case Opcode::Pong:
        return Pong{};
      case Opcode::Close: {
        if (payload.empty()) return Close{};
        if (payload.size() == 1) return protocolError("a close payload of one byte");
        const auto code = static_cast<uint16_t>(byteAt(payload, 0) << 8 | byteAt(payload, 1));
        if (!isAllowedCloseCode(code)) {
          return protocolError("an invalid close code " + std::to_string(code));
        }
        if (!isUtf8(std::string_view(payload).substr(2))) {
          return protocolError("a close reason that is not UTF-8");
        }
        return Close{code};
      }
      default:
        break;
    }
    if (!inMessage_) {
      inMessage_ = true;
      textMessage_ = opcode == 0x1;
      message_ = std::move(payload);
    } else {
      message_.append(payload);
    }
    if (!final) continue;
    inMessage_ = false;
    if (textMessage_ && !isUtf8(message_)) {
      return Fault{kInvalidPayload, "a text message that is not UTF-8"};
    }
    return Message{std::exchange(message_, {})};
  }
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
