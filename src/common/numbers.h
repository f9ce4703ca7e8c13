#pragma once
// Reading a number that must fill its whole text (command-line values and the like).

#include <charconv>
#include <string_view>
#include <system_error>

namespace corvane {

// Reads all of `text` as a T in std::from_chars' form; false when it is empty, out of range, or
// anything is left over. `out` is changed only on success.
template <class T>
bool parseNumber(std::string_view text, T& out) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || at != end) return false;
  out = value;
  return true;
}

}  // namespace corvane
