#include "web/byte_ranges.h"

#include <limits>
#include <optional>

#include "common/trim.h"

namespace corvane::web {

namespace {

// A decimal number of digits only, no larger than a file offset can be.
std::optional<uint64_t> offsetOf(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr uint64_t kLargest = std::numeric_limits<int64_t>::max();
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (kLargest - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Reads one range of the header, `first-last` or `-count`, against a file of `size` bytes and
// adds the bytes of the file it covers, if any, to `ranges`; false when it is malformed.
bool addRange(std::string_view part, uint64_t size, std::vector<ByteRange>& ranges) {
  const size_t dash = part.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view firstText = trimmed(part.substr(0, dash));
  const std::string_view lastText = trimmed(part.substr(dash + 1));
  if (firstText.empty()) {
    // The last `count` bytes; a count of zero asks for nothing inside the file.
    const auto count = offsetOf(lastText);
    if (!count) return false;
    if (*count > 0 && size > 0) {
      const uint64_t length = std::min(*count, size);
      ranges.push_back({size - length, length});
    }
    return true;
  }
  const auto first = offsetOf(firstText);
  if (!first) return false;
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!lastText.empty()) {
    const auto asked = offsetOf(lastText);
    if (!asked || *asked < *first) return false;
    last = std::min(*asked, last);
  }
  if (*first < size) ranges.push_back({*first, last - *first + 1});
  return true;
}

}  // namespace

RangeSelection selectRanges(std::string_view header, uint64_t size) {
  if (header.empty()) return {RangeSelection::Whole, {}};
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return {RangeSelection::Malformed, {}};
  header.remove_prefix(kUnit.size());

  std::vector<ByteRange> ranges;
  bool anyAsked = false;
  while (true) {
    const size_t comma = header.find(',');
    const std::string_view part = trimmed(header.substr(0, comma));
    if (!part.empty()) {
      anyAsked = true;
      if (!addRange(part, size, ranges)) return {RangeSelection::Malformed, {}};
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }

  if (!anyAsked) return {RangeSelection::Malformed, {}};
  if (ranges.empty()) {
    // An empty file has no byte to refuse: it is sent whole.
    if (size == 0) return {RangeSelection::Whole, {}};
    return {RangeSelection::Unsatisfiable, {}};
  }
  uint64_t total = 0;
  for (const ByteRange& range : ranges) {
    total += range.length;  // each length is at most `size`, so this cannot wrap before the test
    if (total > size) return {RangeSelection::Whole, {}};
  }
  return {RangeSelection::Parts, std::move(ranges)};
}

}  // namespace corvane::web
