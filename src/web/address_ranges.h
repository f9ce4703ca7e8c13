#pragma once
// Addresses and CIDR ranges as the listener weighs its peers: which settings' ranges a peer falls
// in (trusted proxies, the metrics' allowed scrapers), and the source a connection is counted
// under for the per-address cap.

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace corvane::web {

using IpAddress = boost::asio::ip::address;

// `address` with an IPv4-mapped IPv6 address (what a dual-stack socket reports for an IPv4 peer)
// as the IPv4 address it stands for; every other address as it is.
IpAddress unmapped(const IpAddress& address);

// An address and a prefix length: "10.0.0.0/8", "2001:db8::/32", or one address alone ("::1",
// "192.0.2.7"), which is a range of one. Host bits past the prefix are ignored.
class AddressRange {
 public:
  // The refusal names the text and what is wrong with it.
  static Result<AddressRange> parse(std::string_view text);

  [[nodiscard]] bool contains(const IpAddress& address) const;

 private:
  AddressRange(IpAddress first, unsigned prefix) : first_(std::move(first)), prefix_(prefix) {}
  IpAddress first_;
  unsigned prefix_;
};

// The ranges of one setting; an address is in them when any range holds it.
class AddressRanges {
 public:
  AddressRanges() = default;
  // Each text read as an AddressRange; the refusal names the setting `key` and the entry, as
  // "web.trustedProxies[1]: \"10.0.0.0/33\" is not an address or CIDR range".
  static Result<AddressRanges> parse(const std::vector<std::string>& texts, std::string_view key);

  [[nodiscard]] bool contains(const IpAddress& address) const;
  [[nodiscard]] bool empty() const { return ranges_.empty(); }

 private:
  std::vector<AddressRange> ranges_;
};

// The source a connection is counted under: an IPv4 address whole, an IPv6 address by its /64
// (one host or site holds a whole /64). Written as "192.0.2.7" or "2001:db8:1:2::/64".
std::string sourceOf(const IpAddress& address);

}  // namespace corvane::web
