#pragma once
// A writer of the Prometheus text exposition format, version 0.0.4: each metric family is a
// "# HELP" and a "# TYPE" line followed by its samples, one a line, "name{label="value"} number".

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::metrics {

// The content type of a scrape's answer.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

class Exposition {
 public:
  // Starts a family: `type` is "counter", "gauge" or "untyped". The samples that follow until the
  // next family belong to it.
  void family(std::string_view name, std::string_view type, std::string_view help);
  void sample(std::string_view name, double value, const Labels& labels = {});

  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A label value as the format writes it between its quotes: backslash, double quote and line
// feed escaped, and each byte that is not part of valid UTF-8 written as U+FFFD (Prometheus
// refuses a whole scrape over one such label).
std::string escapeLabelValue(std::string_view value);

// A sample value: whole numbers below 10^15 in plain digits (8000000), others in the shortest form
// that reads back as the same value (19.87, 1e+21), or +Inf, -Inf, NaN.
std::string formatValue(double value);

}  // namespace corvane::metrics
