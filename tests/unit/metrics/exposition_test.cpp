/*
 * Tests the text format in which metrics are written, from single label values and numbers up to
 * whole families. Two tables compare escaped labels and formatted numbers with exact strings. The
 * last test builds a document with Exposition, which appends in call order: a family's header
 * first, then its samples.
 */
#include "metrics/exposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane::metrics {
namespace {

TEST(ExpositionTest, LabelValuesEscapeBackslashQuoteAndLineFeed) {
  struct Case {
    const char* value;
    const char* written;
  };
  // Replacement goes byte by byte: \xff is one bad byte and \xc3 lacks its continuation, giving
  // two marks, and the cut three-byte character also gives two, one for each byte left. Tabs and
  // carriage returns pass unchanged.
  const Case cases[] = {
      {"plain_Name-1", "plain_Name-1"},
      {"", ""},
      {"a\"b", "a\\\"b"},
      {"back\\slash", "back\\\\slash"},
      {"two\nlines", "two\\nlines"},
      {"\\n", "\\\\n"},  // an escape's own text is not taken for an escape
      {"tab\tand\rcr", "tab\tand\rcr"},
      {"名字", "名字"},
      {"bad\xff\xc3(", "bad\xEF\xBF\xBD\xEF\xBF\xBD("},  // not UTF-8: U+FFFD each
      {"cut\xe5\x90", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeLabelValue(c.value), c.written) << c.value;
  }
}

TEST(ExpositionTest, ValuesInTheirShortestForm) {
  struct Case {
    double value;
    const char* written;
  };
  // Whole numbers of up to fifteen digits stay plain, while 1e15 takes the exponent. 2^64 is
  // written out because its 20 digits are shorter than 1.8446744073709552e+19.
  const Case cases[] = {
      {0, "0"},
      {1, "1"},
      {20.0, "20"},
      {19.87, "19.87"},
      {-3.5, "-3.5"},
      {0.0513, "0.0513"},
      {8e6, "8000000"},
      {-65536, "-65536"},
      {999999999999999, "999999999999999"},
      {1e15, "1e+15"},
      {1e21, "1e+21"},
      {18446744073709551615.0, "18446744073709551616"},  // 2^64, as a double holds it
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  // Comparing text also covers NaN, which would not equal itself as a number.
  for (const Case& c : cases) {
    EXPECT_EQ(formatValue(c.value), c.written) << c.value;
  }
}

TEST(ExpositionTest, FamiliesAndSamplesLineByLine) {
  Exposition out;
  // Help text and label values are escaped on their own paths, so both are exercised here. A
  // sample without labels gets no braces, and a family without samples still keeps its two header
  // lines.
  out.family("corvane_x_total", "counter", "Help with a \\ and a\nline feed.");
  out.sample("corvane_x_total", 3, {{"a", "1"}, {"b", "q\""}});
  out.sample("corvane_x_total", 0.5);
  out.family("corvane_empty", "gauge", "No samples.");
  EXPECT_EQ(out.text(),
            "# HELP corvane_x_total Help with a \\\\ and a\\nline feed.\n"
            "# TYPE corvane_x_total counter\n"
            "corvane_x_total{a=\"1\",b=\"q\\\"\"} 3\n"
            "corvane_x_total 0.5\n"
            "# HELP corvane_empty No samples.\n"
            "# TYPE corvane_empty gauge\n");
}

}  // namespace
}  // namespace corvane::metrics
