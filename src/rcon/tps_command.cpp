// The "tps" command of Paper, Purpur and Spigot: three averages, each led by a colour code.
//   "§6TPS from last 1m, 5m, 15m: §a20.0, §a19.98, §a20.0"   Paper, Purpur
//   "§6TPS from last 1m, 5m, 15m: §a*20.0, §a*20.0, §a20.0"  Spigot, a star for "above 20"
//   "TPS from last 1m, 5m, 15m: 20.0, 20.0, 20.0"           either, colour codes left out
// The first form is read exactly as it always was: three "§x" numbers anywhere in the answer.
// Only an answer that does not hold exactly three of them is read again as the whole line, the
// star and the colour codes set aside; each number is taken as printed.

#include "rcon/answer_text.h"
#include "rcon/tps_sources.h"

namespace corvane::rcon {
namespace {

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

}  // namespace

std::optional<TpsNumbers> readTpsAnswer(std::string_view answer) {
  if (auto numbers = threeColouredNumbers(answer)) return numbers;
  TpsNumbers numbers;
  if (!RE2::PartialMatch(stripColourCodes(answer), wholeLine(), &numbers[0], &numbers[1],
                         &numbers[2])) {
    return std::nullopt;
  }
  return numbers;
}

}  // namespace corvane::rcon
