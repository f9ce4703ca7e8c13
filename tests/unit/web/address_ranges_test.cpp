#include "web/address_ranges.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::web {
namespace {

IpAddress address(const char* text) { return boost::asio::ip::make_address(text); }

TEST(AddressRangesTest, RangesHoldTheirAddressesOrNameWhatIsWrong) {
  struct Case {
    const char* range;
    std::vector<const char*> inside;
    std::vector<const char*> outside;
    const char* refusal = nullptr;  // when the range does not read
  };
  const Case cases[] = {
      {"10.0.0.0/8", {"10.0.0.1", "10.255.255.255", "::ffff:10.1.2.3"}, {"11.0.0.0", "::a00:1"}},
      {"192.0.2.7", {"192.0.2.7", "::ffff:192.0.2.7"}, {"192.0.2.8"}},
      {"172.16.0.0/12", {"172.31.255.255"}, {"172.32.0.0", "172.15.255.255"}},
      {"192.0.2.77/25", {"192.0.2.0", "192.0.2.127"}, {"192.0.2.128"}},  // host bits ignored
      {"0.0.0.0/0", {"1.2.3.4", "::ffff:8.8.8.8"}, {"::1"}},
      {"::1", {"::1"}, {"::2", "127.0.0.1"}},
      {"2001:db8::/32", {"2001:db8:ffff::1"}, {"2001:db9::1"}},
      {"fe80::/10", {"febf::1"}, {"fec0::1"}},
      {"::/0", {"2001:db8::1"}, {"10.0.0.1"}},
      {"::ffff:10.0.0.0/104", {"10.9.9.9"}, {"11.0.0.0"}},  // an IPv4 range in mapped form
      {"10.0.0.0/33", {}, {}, "\"10.0.0.0/33\" has no prefix length from 0 to 32"},
      {"10.0.0.0/", {}, {}, "\"10.0.0.0/\" has no prefix length from 0 to 32"},
      {"10.0.0.0/+8", {}, {}, "\"10.0.0.0/+8\" has no prefix length from 0 to 32"},
      {"::/129", {}, {}, "\"::/129\" has no prefix length from 0 to 128"},
      {"::ffff:10.0.0.0/95", {}, {}, "\"::ffff:10.0.0.0/95\" has no prefix length from 96 to 128"},
      {"localhost", {}, {}, "\"localhost\" is not an address or CIDR range"},
      {"10.0.0", {}, {}, "\"10.0.0\" is not an address or CIDR range"},
      {"", {}, {}, "\"\" is not an address or CIDR range"},
      {"1.2.3.4\n", {}, {}, "\"1.2.3.4\\n\" is not an address or CIDR range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const Result<AddressRange> range = AddressRange::parse(c.range);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(range);
      EXPECT_EQ(range.error().text(), c.refusal);
      continue;
    }
    ASSERT_TRUE(range) << range.error().text();
    for (const char* in : c.inside) EXPECT_TRUE(range.value().contains(address(in))) << in;
    for (const char* out : c.outside) EXPECT_FALSE(range.value().contains(address(out))) << out;
  }
}

TEST(AddressRangesTest, ASettingsRangesNameTheEntryThatDoesNotRead) {
  const auto ranges = AddressRanges::parse({"127.0.0.1", "10.0.0.0/8"}, "web.trustedProxies");
  ASSERT_TRUE(ranges);
  EXPECT_TRUE(ranges.value().contains(address("10.1.1.1")));
  EXPECT_TRUE(ranges.value().contains(address("::ffff:127.0.0.1")));
  EXPECT_FALSE(ranges.value().contains(address("127.0.0.2")));
  EXPECT_TRUE(AddressRanges::parse({}, "metrics.allow").value().empty());
  const auto refused = AddressRanges::parse({"::1", "10.0.0.0/33"}, "web.trustedProxies");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "web.trustedProxies[1]: \"10.0.0.0/33\" has no prefix length from 0 to 32");
}

TEST(AddressRangesTest, ConnectionsAreCountedPerIPv4AddressAndPerIPv6Slash64) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
  };
  for (const auto& [peer, source] : cases) EXPECT_EQ(sourceOf(address(peer)), source) << peer;
}

}  // namespace
}  // namespace corvane::web
