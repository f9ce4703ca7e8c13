#include "web/forwarded.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::web {
namespace {

TEST(ForwardedTest, TheVisitorIsTheFirstAddressNotAProxyFromTheEnd) {
  const AddressRanges proxies =
      AddressRanges::parse({"127.0.0.1", "10.0.0.0/8", "2001:db8::/32"}, "web.trustedProxies")
          .value();
  struct Case {
    std::vector<std::pair<const char*, const char*>> headers;
    std::string seen;  // "client host", "-" for none, or the refusal
  };
  const Case cases[] = {
      {{}, "- -"},
      {{{"X-Forwarded-For", "203.0.113.9"}}, "203.0.113.9 -"},
      // A client's own header, which the proxy appended to: the proxy's entry is the last.
      {{{"X-Forwarded-For", "198.51.100.1, 203.0.113.9"}}, "203.0.113.9 -"},
      {{{"X-Forwarded-For", "garbage, 203.0.113.9"}}, "203.0.113.9 -"},
      // Through two proxies: past the trusted ones.
      {{{"X-Forwarded-For", "203.0.113.9, 10.0.0.2"}}, "203.0.113.9 -"},
      {{{"X-Forwarded-For", "203.0.113.9"}, {"X-Forwarded-For", "10.0.0.2"}}, "203.0.113.9 -"},
      {{{"X-Forwarded-For", "10.0.0.3, 10.0.0.2"}}, "10.0.0.3 -"},
      {{{"X-Forwarded-For", " 203.0.113.9:5443 "}}, "203.0.113.9 -"},
      {{{"X-Forwarded-For", "[2001:db9::7]:443"}}, "2001:db9::7 -"},
      {{{"X-Forwarded-For", "2001:db9::7, 2001:db8::1"}}, "2001:db9::7 -"},
      {{{"X-Forwarded-For", "::ffff:203.0.113.9"}}, "203.0.113.9 -"},
      {{{"X-Forwarded-Host", "status.example.org"}}, "- status.example.org"},
      {{{"X-Forwarded-Host", "a.example, status.example.org:8443"}}, "- status.example.org:8443"},
      {{{"X-Forwarded-Host", "[2001:db8::1]:80"}, {"X-Forwarded-Proto", "https"}},
       "- [2001:db8::1]:80"},
      // Garbage where the walk reaches it: nothing is believed.
      {{{"X-Forwarded-For", "unknown, 10.0.0.2"}}, "X-Forwarded-For: unknown, 10.0.0.2"},
      {{{"X-Forwarded-For", "203.0.113.9,,"}}, "X-Forwarded-For: 203.0.113.9,,"},
      {{{"X-Forwarded-For", "1.2.3.4\x01"}}, "X-Forwarded-For: 1.2.3.4\\x01"},
      {{{"X-Forwarded-For", "[::1"}}, "X-Forwarded-For: [::1"},
      {{{"X-Forwarded-Host", "evil.example/path"}}, "X-Forwarded-Host: evil.example/path"},
      {{{"X-Forwarded-Host", ""}}, "X-Forwarded-Host: "},
      {{{"X-Forwarded-Proto", "gopher"}}, "X-Forwarded-Proto: gopher"},
  };
  for (const Case& c : cases) {
    Request request;
    for (const auto& [name, value] : c.headers) request.insert(name, value);
    const Result<Forwarded> forwarded = readForwarded(request, proxies);
    std::string seen;
    if (!forwarded) {
      seen = forwarded.error().text();
    } else {
      seen = (forwarded.value().client ? forwarded.value().client->to_string() : "-") + " " +
             forwarded.value().host.value_or("-");
    }
    EXPECT_EQ(seen, c.seen) << (c.headers.empty() ? "" : c.headers.front().second);
  }
}

}  // namespace
}  // namespace corvane::web
