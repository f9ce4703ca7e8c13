#include "rcon/packet.h"

namespace corvane::rcon {
namespace {

void writeInt32(std::string& out, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(bits >> shift));
}

int32_t readInt32(std::string_view in) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= uint32_t{static_cast<unsigned char>(in[i])} << (8 * i);
  return static_cast<int32_t>(bits);
}

}  // namespace

Result<std::string> encodePkg(int32_t id, int32_t type, std::string_view body) {
  if (body.size() > kMaxBodySize) {
    return Error("RCON packet body of " + std::to_string(body.size()) + " bytes is too long");
  }
  std::string out;
  out.reserve(body.size() + 14);
  writeInt32(out, static_cast<int32_t>(body.size()) + kMinPacketSize);
  writeInt32(out, id);
  writeInt32(out, type);
  out.append(body);
  out.append(2, '\0');
  return out;
}

Result<std::optional<Pkg>> takePkg(std::string& buffer) {
  if (buffer.size() < 4) return std::optional<Pkg>();
  const int32_t size = readInt32(buffer);
  if (size < kMinPacketSize || size > kMaxPacketSize) {
    return Error("invalid RCON packet size " + std::to_string(size));
  }
  const size_t total = 4 + static_cast<size_t>(size);
  if (buffer.size() < total) return std::optional<Pkg>();
  Pkg packet;
  packet.ID = readInt32(std::string_view(buffer).substr(4));
  packet.Type = readInt32(std::string_view(buffer).substr(8));
  // The two closing zero bytes are dropped unseen: servers differ in what they put there.
  packet.Body = buffer.substr(12, total - 14);
  buffer.erase(0, total);
  return std::optional<Pkg>(std::move(packet));
}

}  // namespace corvane::rcon
