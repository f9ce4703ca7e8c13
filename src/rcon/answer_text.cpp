#include "rcon/answer_text.h"

#include <charconv>
#include <cmath>

#include "common/log_text.h"

namespace corvane::rcon {

RE2::Options bytePatterns() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

std::string stripColourCodes(std::string_view text) {
  static constexpr std::string_view kSection = "\xc2\xa7";
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    if (text.substr(at, kSection.size()) == kSection) {
      at += kSection.size();
      if (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
      continue;
    }
    out.push_back(text[at++]);
  }
  return out;
}

std::optional<double> readDecimal(std::string_view text) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t at = 0;
  while (at < text.size() && isDigit(text[at])) ++at;
  if (at == 0) return std::nullopt;
  std::string number(text.substr(0, at));
  if (at < text.size()) {
    if (text[at] != '.' && text[at] != ',') return std::nullopt;
    const size_t fraction = ++at;
    while (at < text.size() && isDigit(text[at])) ++at;
    if (at == fraction || at != text.size()) return std::nullopt;
    number += '.';
    number.append(text.substr(fraction));
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string excerpt(std::string_view answer, size_t limit) {
  std::string out = escapedForLog(answer.substr(0, limit));
  if (answer.size() > limit) out += "... (" + std::to_string(answer.size()) + " bytes in all)";
  return out;
}

}  // namespace corvane::rcon
