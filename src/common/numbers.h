#pragma once
// Reading a number that must fill its whole text (command-line values and the like).

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace corvane {

// All of `text` as a T in std::from_chars' form; none when it is empty, out of range, or
// anything is left over.
template <class T>
std::optional<T> parseNumber(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || at != end) return std::nullopt;
  return value;
}

// The same, when the number is at least `least`.
template <class T>
std::optional<T> parseNumberFrom(std::string_view text, T least) {
  const std::optional<T> value = parseNumber<T>(text);
  if (!value || !(*value >= least)) return std::nullopt;
  return value;
}

}  // namespace corvane
