#include "common/log_text.h"

namespace corvane {

std::string escapedForLog(std::string_view text, LogEscapes escapes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  if (escapes.quoted) out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || (escapes.quoted && c == '"')) {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r' && escapes.namedReturn) {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (byte < 0x20 || byte == 0x7f) {
      out.append({'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]});
    } else {
      out.push_back(c);
    }
  }
  if (escapes.quoted) out.push_back('"');
  return out;
}

std::string durationText(std::chrono::milliseconds time, std::string_view separator) {
  const bool seconds = time.count() % 1000 == 0;
  std::string text = std::to_string(seconds ? time.count() / 1000 : time.count());
  text.append(separator);
  text.append(seconds ? "s" : "ms");
  return text;
}

}  // namespace corvane
