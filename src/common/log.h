#pragma once
// The process-wide logger. Every message becomes one line on standard error, prefixed with the
// local date and time ("YYYY/MM/DD HH:MM:SS "). A line feed is added unless the message ends with
// one; a message of several lines is prefixed once, before its first line. Whole messages are
// written under one lock, so lines of different threads never interleave. A level, set once at
// start, may leave out the lines of the lower levels, known by their tag.

#include <concepts>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::log {

// Which lines are written. Debug: every line. Info: all but those tagged "[DEBUG] ". Error: also
// none tagged "[INFO] " or "[WARN] "; lines without a tag are errors of their own kind (a fatal
// stop, an SQLite error, a refused WebSocket), so every level keeps them.
enum class Level { Debug, Info, Error };
void setLevel(Level level);

// Writes one message as it stands, unless the level leaves it out.
void print(std::string_view message);

namespace detail {
inline void append(std::string& out, std::string_view text) { out.append(text); }
inline void append(std::string& out, const char* text) { out.append(text); }
inline void append(std::string& out, const std::string& text) { out.append(text); }
inline void append(std::string& out, const Error& error) { out.append(error.text()); }
template <std::integral T>
void append(std::string& out, T number) {
  out.append(std::to_string(number));
}
}  // namespace detail

// Writes one message made of several operands joined by one blank. A first operand that already
// ends in a blank therefore gives two blanks at the join.
template <class First, class... Rest>
void println(const First& first, const Rest&... rest) {
  std::string message;
  detail::append(message, first);
  ((message.push_back(' '), detail::append(message, rest)), ...);
  print(message);
}

// A condition the process cannot run without: one logged line (at every level), then exit status
// 1 at once, without any clean-up.
[[noreturn]] void fatal(std::string_view message);

// Where finished lines go (prefix and final line feed included). Tests capture the log with it;
// an empty function restores standard error.
using Sink = std::function<void(std::string_view line)>;
void setSink(Sink sink);

}  // namespace corvane::log
