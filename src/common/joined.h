#pragma once
// Texts joined into one with a separator: the player list of a stored row, the lines and names
// of an alert message, the repeated fields of an HTTP header.

#include <string>
#include <string_view>

namespace corvane {

// The texts of `parts` in order with `separator` between each two of them (an empty part keeps
// its separators, as RFC 9110 combines repeated field lines).
template <class Parts>
std::string joined(const Parts& parts, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) out += separator;
    first = false;
    out += part;
  }
  return out;
}

}  // namespace corvane
