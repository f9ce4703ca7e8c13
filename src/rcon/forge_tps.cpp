// The "forge tps" and "neoforge tps" commands: one line per dimension, then the "Overall" line,
// whose mean TPS and mean tick time are read. The numbers are printed in the server's locale, so
// the decimal separator may be a comma. The forms over the years:
//   "Overall : Mean tick time: 25.028 ms. Mean TPS: 20.000"   Forge up to 1.12
//   "Overall: Mean tick time: 0.634 ms. Mean TPS: 20.000"     Forge from 1.13, NeoForge 1.20
//   "Overall: 20.000 TPS (0.634 ms/tick)"                     NeoForge from 1.20.5
// The remote console joins the lines with nothing in between, so the "Overall" line is looked
// for anywhere in the answer.

#include "rcon/answer_text.h"
#include "rcon/tps_sources.h"

namespace corvane::rcon {
namespace {

// A number is digits, optionally with a point or a comma and more digits.
const RE2& meanTimeFirst() {
  static const RE2 kPattern(
      R"(Overall ?: Mean tick time: (\d+(?:[.,]\d+)?) ms\. Mean TPS: (\d+(?:[.,]\d+)?))",
      bytePatterns());
  return kPattern;
}

const RE2& tpsFirst() {
  static const RE2 kPattern(R"(Overall: (\d+(?:[.,]\d+)?) TPS \((\d+(?:[.,]\d+)?) ms/tick\))",
                            bytePatterns());
  return kPattern;
}

std::optional<TickTimes> tickTimes(std::string_view tpsText, std::string_view msptText) {
  const std::optional<double> tps = readDecimal(tpsText);
  const std::optional<double> mspt = readDecimal(msptText);
  if (!tps || !mspt) return std::nullopt;
  return TickTimes{.tps = *tps, .mspt = *mspt};
}

}  // namespace

std::optional<TickTimes> readForgeTpsAnswer(std::string_view answer) {
  const std::string text = stripColourCodes(answer);
  std::string tps, mspt;
  if (RE2::PartialMatch(text, meanTimeFirst(), &mspt, &tps)) return tickTimes(tps, mspt);
  if (RE2::PartialMatch(text, tpsFirst(), &tps, &mspt)) return tickTimes(tps, mspt);
  return std::nullopt;
}

}  // namespace corvane::rcon
