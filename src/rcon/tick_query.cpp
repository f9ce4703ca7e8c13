// The "tick query" command of vanilla servers (and Fabric, Quilt) from 1.20.3. Its answer is a
// status line, the target tick rate with the mean time per tick, and the percentiles; the remote
// console joins the messages with nothing in between (a Bukkit-family server puts line feeds):
//   "The game is running normally"
//   "Target tick rate: 20.0 per second.\nAverage time per tick: 12.3ms (Target: 50.0ms)"
//   "Percentiles: P50: 11.9ms P95: 15.2ms P99: 17.8ms, sample: 100"
// A sprinting server prints "Target tick rate: 20.0 per second (ignored, reference only).\n
// Average time per tick: 3.1ms" instead. The TPS is the rate the server keeps up with: the target
// rate, or fewer ticks when a tick takes longer than its share of the second; a sprinting server
// ignores its target, so there only the tick time counts. A frozen server does not tick at all:
// TPS 0. The MSPT is the mean time per tick as printed, with the percentiles where they follow.

#include <algorithm>
#include <cmath>

#include "rcon/answer_text.h"
#include "rcon/tps_sources.h"

namespace corvane::rcon {
namespace {

const RE2& ratePattern() {
  static const RE2 kPattern(
      R"(Target tick rate: (\d+(?:[.,]\d+)?) per second( \(ignored, reference only\))?\.?\s*)"
      R"(Average time per tick: (\d+(?:[.,]\d+)?) ?ms)",
      bytePatterns());
  return kPattern;
}

const RE2& percentilesPattern() {
  static const RE2 kPattern(
      R"(Percentiles: P50: (\d+(?:[.,]\d+)?) ?ms P95: (\d+(?:[.,]\d+)?) ?ms P99: (\d+(?:[.,]\d+)?) ?ms)",
      bytePatterns());
  return kPattern;
}

// The P50, P95 and P99 line; none when it is missing or a number does not read.
std::optional<std::array<double, 3>> percentiles(const std::string& text) {
  std::array<std::string, 3> numbers;
  if (!RE2::PartialMatch(text, percentilesPattern(), &numbers[0], &numbers[1], &numbers[2])) {
    return std::nullopt;
  }
  std::array<double, 3> values{};
  for (size_t i = 0; i < values.size(); ++i) {
    const std::optional<double> value = readDecimal(numbers[i]);
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  return values;
}

constexpr std::string_view kFrozen = "The game is frozen";

}  // namespace

std::optional<TickTimes> readTickQueryAnswer(std::string_view answer) {
  const std::string text = stripColourCodes(answer);
  std::string rateText, sprinting, msptText;
  if (!RE2::PartialMatch(text, ratePattern(), &rateText, &sprinting, &msptText)) {
    return std::nullopt;
  }
  const std::optional<double> rate = readDecimal(rateText);
  const std::optional<double> mspt = readDecimal(msptText);
  if (!rate || !mspt) return std::nullopt;
  double tps = *rate;
  if (text.find(kFrozen) != std::string::npos) {
    tps = 0;
  } else if (*mspt > 0) {
    const double kept = 1000 / *mspt;
    tps = sprinting.empty() ? std::min(*rate, kept) : kept;
  }
  // Two decimals, as the "tps" command prints its averages (a rate too large for that stays as
  // it is).
  if (std::isfinite(tps * 100)) tps = std::round(tps * 100) / 100;
  return TickTimes{.tps = tps, .mspt = *mspt, .percentiles = percentiles(text)};
}

}  // namespace corvane::rcon
