// The "mspt" command of Paper and the forks built on it: two messages, the header and the avg,
// min and max tick time of the last 5 seconds, 10 seconds and minute, each number coloured by
// its size (green below 40 ms, yellow below 50, red from there) and printed with one decimal in
// the server's locale, so the separator may be a comma:
//   "§6Server tick times §e(§7avg§e/§7min§e/§7max§e)§6 from last 5s§7,§6 10s§7,§6 1m§e:\n"
//   "§6◴ §a0.6§7/§a0.4§7/§a1.4§e, §a0.6§7/§a0.4§7/§a2.1§e, §a0.6§7/§a0.3§7/§a4.5\n"
// An answer is read as those two lines, colour codes set aside; one that lacks a window, or is
// worded otherwise, is no reading.

#include "rcon/answer_text.h"
#include "rcon/tps_sources.h"

namespace corvane::rcon {
namespace {

const RE2& windowsLine() {
  static const RE2 kPattern(
      R"(Server tick times \(avg/min/max\) from last 5s, 10s, 1m:\s*◴ )"
      R"((\d+(?:[.,]\d)?)/(\d+(?:[.,]\d)?)/(\d+(?:[.,]\d)?), )"
      R"((\d+(?:[.,]\d)?)/(\d+(?:[.,]\d)?)/(\d+(?:[.,]\d)?), )"
      R"((\d+(?:[.,]\d)?)/(\d+(?:[.,]\d)?)/(\d+(?:[.,]\d)?)(?:[^\d.,]|$))",
      bytePatterns());
  return kPattern;
}

}  // namespace

std::optional<MsptWindows> readMsptAnswer(std::string_view answer) {
  const std::string text = stripColourCodes(answer);
  std::array<std::string, 9> numbers;
  if (!RE2::PartialMatch(text, windowsLine(), &numbers[0], &numbers[1], &numbers[2], &numbers[3],
                         &numbers[4], &numbers[5], &numbers[6], &numbers[7], &numbers[8])) {
    return std::nullopt;
  }
  MsptWindows windows;
  for (size_t i = 0; i < windows.size(); ++i) {
    const std::optional<double> avg = readDecimal(numbers[3 * i]);
    const std::optional<double> min = readDecimal(numbers[3 * i + 1]);
    const std::optional<double> max = readDecimal(numbers[3 * i + 2]);
    if (!avg || !min || !max) return std::nullopt;  // too many digits to be finite
    windows[i] = {.avg = *avg, .min = *min, .max = *max};
  }
  return windows;
}

}  // namespace corvane::rcon
