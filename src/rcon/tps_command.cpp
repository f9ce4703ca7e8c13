// The "tps" command of Paper, Purpur and Spigot: the averages of the last minute, 5 and 15
// minutes, each led by a colour code; Purpur (and the forks built on it) put the average of the
// last 5 seconds first.
//   "§6TPS from last 1m, 5m, 15m: §a20.0, §a19.98, §a20.0"            Paper
//   "§6TPS from last 1m, 5m, 15m: §a*20.0, §a*20.0, §a20.0"           Spigot, a star for "above 20"
//   "§6TPS from last 5s, 1m, 5m, 15m: §a20.0, §a20.0, §a20.0, §a20.0"  Purpur
//   "TPS from last 1m, 5m, 15m: 20.0, 20.0, 20.0"                     any, colour codes left out
// An answer under Purpur's header is read as that line alone: four numbers, the 5-second one set
// aside. Any other answer is read exactly as it always was: three "§x" numbers anywhere in it;
// only one that does not hold exactly three of them is read again as the whole line, the star
// and the colour codes set aside. Each number is taken as printed, and must be finite.

#include "rcon/answer_text.h"
#include "rcon/tps_sources.h"

namespace corvane::rcon {
namespace {

constexpr std::string_view kFourWindows = "TPS from last 5s, 1m, 5m, 15m: ";

const RE2& colouredNumber() {
  static const RE2 kPattern(R"(§[a-zA-Z](\d+\.\d+|\d+))", bytePatterns());
  return kPattern;
}

const RE2& wholeLine() {
  static const RE2 kPattern(
      R"(TPS from last 1m, 5m, 15m: \*?(\d+\.\d+|\d+), \*?(\d+\.\d+|\d+), \*?(\d+\.\d+|\d+))",
      bytePatterns());
  return kPattern;
}

// Purpur's line, colour codes set aside: exactly four numbers.
const RE2& fourWindowLine() {
  static const RE2 kPattern(
      R"(TPS from last 5s, 1m, 5m, 15m: \*?(?:\d+\.\d+|\d+), \*?(\d+\.\d+|\d+), )"
      R"(\*?(\d+\.\d+|\d+), \*?(\d+\.\d+|\d+)(?:[^\d.,*]|$))",
      bytePatterns());
  return kPattern;
}

std::optional<TpsNumbers> threeColouredNumbers(std::string_view answer) {
  TpsNumbers numbers;
  size_t count = 0;
  re2::StringPiece rest(answer), number;
  while (RE2::FindAndConsume(&rest, colouredNumber(), &number)) {
    if (count == numbers.size()) return std::nullopt;  // four or more
    numbers[count++] = std::string(number);
  }
  if (count != numbers.size()) return std::nullopt;
  return numbers;
}

std::optional<TpsNumbers> readNumbers(std::string_view answer) {
  const std::string plain = stripColourCodes(answer);
  TpsNumbers numbers;
  if (plain.find(kFourWindows) != std::string::npos) {
    if (!RE2::PartialMatch(plain, fourWindowLine(), &numbers[0], &numbers[1], &numbers[2])) {
      return std::nullopt;
    }
    return numbers;
  }
  if (auto coloured = threeColouredNumbers(answer)) return coloured;
  if (!RE2::PartialMatch(plain, wholeLine(), &numbers[0], &numbers[1], &numbers[2])) {
    return std::nullopt;
  }
  return numbers;
}

}  // namespace

std::optional<TpsNumbers> readTpsAnswer(std::string_view answer) {
  auto numbers = readNumbers(answer);
  if (!numbers) return std::nullopt;
  // A number too long to be a finite double (hundreds of digits) is no reading.
  for (const std::string& number : *numbers) {
    if (!readDecimal(number)) return std::nullopt;
  }
  return numbers;
}

}  // namespace corvane::rcon
