/*
 * Builds the text of a scrape by appending to one string: a family's two header lines, then its
 * samples with escaped label values and a formatted number. Nothing checks the order of calls, so
 * a caller must write a family's header before its samples and finish one family before starting
 * the next. Metric names, types and label names go in unescaped and must already be valid.
 */
#include "metrics/exposition.h"

#include <charconv>
#include <cmath>

#include "common/utf8.h"

namespace corvane::metrics {
namespace {

// A help text escapes backslash and line feed only.
void appendHelp(std::string& out, std::string_view help) {
  for (const char c : help) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

std::string escapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
    } else if (const size_t length = utf8::validSequenceLength(value.substr(i))) {
      out.append(value.substr(i, length));
      // The loop's own ++i takes the last byte: for a three-byte character i moves by 2 here and
      // by 1 there. An invalid byte moves i by 1 only, so decoding resumes at the very next byte.
      i += length - 1;
    } else {
      out.append(utf8::kReplacement);
    }
  }
  return out;
}

std::string formatValue(double value) {
  // NaN and the infinities are spelled out here because std::to_chars would write them as "nan"
  // and "inf".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[32];
  // Counts and byte sizes read better in whole digits than in the shortest form (8e+06).
  const bool whole = value == std::trunc(value) && std::fabs(value) < 1e15;
  const auto [end, ec] =
      whole ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
            : std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;  // 32 bytes hold every double's shortest form and every whole one below 1e15
  return std::string(buffer, end);
}

void Exposition::family(std::string_view name, std::string_view type, std::string_view help) {
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  appendHelp(text_, help);
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += ' ';
  text_ += type;
  text_ += '\n';
}

void Exposition::sample(std::string_view name, double value, const Labels& labels) {
  text_ += name;
  if (!labels.empty()) {
    text_ += '{';
    for (size_t i = 0; i < labels.size(); ++i) {
      if (i != 0) text_ += ',';
      text_ += labels[i].first;
      text_ += "=\"";
      text_ += escapeLabelValue(labels[i].second);
      text_ += '"';
    }
    text_ += '}';
  }
  text_ += ' ';
  text_ += formatValue(value);
  text_ += '\n';
}

}  // namespace corvane::metrics
