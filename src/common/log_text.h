#pragma once
// How outside texts and time limits are written into log lines and error texts.

#include <chrono>
#include <string>
#include <string_view>

namespace corvane {

struct LogEscapes {
  // In double quotes, a quote inside escaped too, so the text cannot be mistaken for the message
  // around it.
  bool quoted = false;
  // A carriage return as "\r"; the configuration's error lines write it as "\x0d".
  bool namedReturn = true;
};

// `text` as a log line may carry it: line feeds, carriage returns, tabs and backslashes as \n,
// \r, \t and \\, every other control character and DEL as \xhh, so no outside text can end a
// line or forge one. The caller cuts a long text and says so in its own words.
std::string escapedForLog(std::string_view text, LogEscapes escapes = {});

// A time written as a number and unit: "5s", "640ms" (or with `separator` between them, "5 s").
// Whole seconds are written in seconds.
std::string durationText(std::chrono::milliseconds time, std::string_view separator = "");

}  // namespace corvane
