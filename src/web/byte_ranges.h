#pragma once
// The Range header of a request for a file: which bytes to send.

#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane::web {

struct ByteRange {
  uint64_t first;
  uint64_t length;
  bool operator==(const ByteRange&) const = default;
};

// What a Range header asks of a file of a known size.
struct RangeSelection {
  enum Kind {
    Whole,          // send the whole file with 200
    Parts,          // send `ranges` with 206, in the order asked
    Malformed,      // 416 "invalid range"
    Unsatisfiable,  // 416 "invalid range: failed to overlap", Content-Range "bytes */size"
  };
  Kind kind;
  std::vector<ByteRange> ranges;
};

// Reads "bytes=" and comma-separated ranges (first-last, first-, -count), blanks allowed around
// the parts. A last beyond the end is cut to the end; ranges that start at or beyond the end are
// dropped while others remain. An empty header, an empty file with nothing left to send, and
// ranges longer together than the file all mean the whole file.
RangeSelection selectRanges(std::string_view header, uint64_t size);

}  // namespace corvane::web
