#pragma once
// Trimming the blanks around a text read from outside (a header value, a time text).

#include <string_view>

namespace corvane {

// The optional white space of HTTP header values: blanks and tabs.
inline constexpr std::string_view kHttpBlanks = " \t";
// Every white-space character of the C locale.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// `text` without the characters of `blanks` at either end.
constexpr std::string_view trimmed(std::string_view text, std::string_view blanks = kHttpBlanks) {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace corvane
