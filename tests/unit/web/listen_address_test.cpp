#include "web/listen_address.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::web {
namespace {

namespace ip = boost::asio::ip;

// What an address text reads as: the endpoint and "every" for the unspecified address, or the
// refusal.
std::string reading(std::string_view address) {
  boost::asio::io_context io;
  const Result<ListenTarget> target = resolveListenAddress(io, address);
  if (!target) return target.error().text();
  return addressText(target.value().endpoint) + (target.value().everyAddress ? " every" : "");
}

TEST(ListenAddressTest, ReadsHostAndPortOrNamesWhatIsWrong) {
  struct Case {
    std::string address;
    std::string reading;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1:8080"},
      {"127.0.0.1:00080", "127.0.0.1:80"},
      {"127.0.0.1:65535", "127.0.0.1:65535"},
      {":80", "[::]:80 every"},
      {"0.0.0.0:80", "0.0.0.0:80 every"},
      {"[::1]:80", "[::1]:80"},
      {"localhost:80", "127.0.0.1:80"},  // the IPv4 address of a name that has both
      {"127.0.0.1:+80", "listen tcp: address 127.0.0.1:+80: invalid port"},
      {"127.0.0.1:", "listen tcp: address 127.0.0.1:: invalid port"},
      {"127.0.0.1:123456", "listen tcp: address 127.0.0.1:123456: invalid port"},
      {"[[::1]]:80", "listen tcp: address [[::1]]:80: unexpected '[' in address"},
      {"a]:80", "listen tcp: address a]:80: unexpected '[' in address"},
      {"a:b:80", "listen tcp: address a:b:80: too many colons in address"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reading(c.address), c.reading) << c.address;
  }
}

TEST(ListenAddressTest, AnIpv4AddressMappedIntoIpv6IsWrittenAsIpv4) {
  const ip::tcp::endpoint mapped(ip::make_address("::ffff:10.0.0.1"), 443);
  EXPECT_EQ(addressText(mapped), "10.0.0.1:443");
  EXPECT_EQ(addressText({ip::make_address("fe80::1"), 443}), "[fe80::1]:443");
}

}  // namespace
}  // namespace corvane::web
