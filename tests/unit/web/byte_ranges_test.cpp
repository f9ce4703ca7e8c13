#include "web/byte_ranges.h"

#include <gtest/gtest.h>

namespace corvane::web {
namespace {

struct RangeCase {
  const char* header;
  uint64_t size;
  RangeSelection::Kind kind;
  std::vector<ByteRange> ranges;
};

TEST(ByteRangesTest, SelectsWhatTheHeaderAsks) {
  using K = RangeSelection::Kind;
  const RangeCase cases[] = {
      {"", 100, K::Whole, {}},
      {"bytes=0-0", 100, K::Parts, {{0, 1}}},
      {"bytes=10-", 100, K::Parts, {{10, 90}}},
      {"bytes=-10", 100, K::Parts, {{90, 10}}},
      {"bytes=-500", 100, K::Parts, {{0, 100}}},    // a count beyond the size is cut
      {"bytes=90-500", 100, K::Parts, {{90, 10}}},  // a last beyond the end is cut
      {"bytes= 0-1 , 5 - 6 ,", 100, K::Parts, {{0, 2}, {5, 2}}},
      {"bytes=5-6,0-1", 100, K::Parts, {{5, 2}, {0, 2}}},  // in the order asked
      {"bytes=0-1,500-600", 100, K::Parts, {{0, 2}}},      // beyond the end: dropped
      {"bytes=0-59,40-99", 100, K::Whole, {}},             // together longer than the file
      {"bytes=500-", 100, K::Unsatisfiable, {}},
      {"bytes=100-100", 100, K::Unsatisfiable, {}},
      {"bytes=-0", 100, K::Unsatisfiable, {}},
      {"bytes=0-", 0, K::Whole, {}},  // an empty file is sent whole
      {"bytes=-5", 0, K::Whole, {}},
      {"bytes=", 100, K::Malformed, {}},
      {"bytes=,", 100, K::Malformed, {}},
      {"bytes=5", 100, K::Malformed, {}},
      {"bytes=-", 100, K::Malformed, {}},
      {"bytes=6-5", 100, K::Malformed, {}},
      {"bytes=-1-5", 100, K::Malformed, {}},
      {"bytes=+1-5", 100, K::Malformed, {}},
      {"bytes=0x10-", 100, K::Malformed, {}},
      {"bytes=99999999999999999999-", 100, K::Malformed, {}},
      {"bytes=0-1,x", 100, K::Malformed, {}},
      {"items=0-1", 100, K::Malformed, {}},
      {"Bytes=0-1", 100, K::Malformed, {}},
      {"bytes=abc", 0, K::Malformed, {}},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " of " + std::to_string(c.size));
    const RangeSelection selection = selectRanges(c.header, c.size);
    EXPECT_EQ(selection.kind, c.kind);
    EXPECT_EQ(selection.ranges, c.ranges);
  }
}

}  // namespace
}  // namespace corvane::web
