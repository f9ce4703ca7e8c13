#include "web/address_ranges.h"

#include <array>
#include <charconv>

#include "common/log_text.h"

namespace corvane::web {

namespace ip = boost::asio::ip;

namespace {

using Bytes = std::array<unsigned char, 16>;

// The address as 16 bytes and its bit count: IPv4 in the first 4 bytes.
std::pair<Bytes, unsigned> bitsOf(const IpAddress& address) {
  Bytes bytes{};
  if (address.is_v4()) {
    const auto v4 = address.to_v4().to_bytes();
    std::copy(v4.begin(), v4.end(), bytes.begin());
    return {bytes, 32};
  }
  return {address.to_v6().to_bytes(), 128};
}

// Whether the first `prefix` bits of `a` and `b` agree.
bool samePrefix(const Bytes& a, const Bytes& b, unsigned prefix) {
  const unsigned whole = prefix / 8;
  for (unsigned i = 0; i < whole; ++i) {
    if (a[i] != b[i]) return false;
  }
  if (prefix % 8 == 0) return true;
  const auto mask = static_cast<unsigned char>(0xff << (8 - prefix % 8));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

IpAddress unmapped(const IpAddress& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

Result<AddressRange> AddressRange::parse(std::string_view text) {
  const auto refused = [text](std::string_view reason) {
    return Error(escapedForLog(text, {.quoted = true}) + " " + std::string(reason));
  };
  const size_t slash = text.find('/');
  boost::system::error_code ec;
  const IpAddress address = ip::make_address(std::string(text.substr(0, slash)), ec);
  if (ec) return refused("is not an address or CIDR range");
  const IpAddress first = unmapped(address);
  const unsigned width = bitsOf(first).second;
  // A mapped address keeps its prefix in IPv4's terms.
  const unsigned mappedBits = first.is_v4() && address.is_v6() ? 96 : 0;
  unsigned prefix = width + mappedBits;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    const auto [end, failed] = std::from_chars(digits.begin(), digits.end(), prefix);
    if (digits.empty() || failed != std::errc{} || end != digits.end() ||
        prefix > width + mappedBits || prefix < mappedBits) {
      return refused("has no prefix length from " + std::to_string(mappedBits) + " to " +
                     std::to_string(width + mappedBits));
    }
  }
  return AddressRange(first, prefix - mappedBits);
}

bool AddressRange::contains(const IpAddress& address) const {
  const IpAddress peer = unmapped(address);
  if (peer.is_v4() != first_.is_v4()) return false;
  return samePrefix(bitsOf(peer).first, bitsOf(first_).first, prefix_);
}

Result<AddressRanges> AddressRanges::parse(const std::vector<std::string>& texts,
                                           std::string_view key) {
  AddressRanges ranges;
  for (size_t i = 0; i < texts.size(); ++i) {
    Result<AddressRange> range = AddressRange::parse(texts[i]);
    if (!range) {
      return Error(std::string(key) + "[" + std::to_string(i) + "]: " + range.error().text());
    }
    ranges.ranges_.push_back(range.value());
  }
  return ranges;
}

bool AddressRanges::contains(const IpAddress& address) const {
  for (const AddressRange& range : ranges_) {
    if (range.contains(address)) return true;
  }
  return false;
}

std::string sourceOf(const IpAddress& address) {
  const IpAddress peer = unmapped(address);
  if (peer.is_v4()) return peer.to_string();
  Bytes bytes = peer.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return ip::make_address_v6(bytes).to_string() + "/64";
}

}  // namespace corvane::web
