#include "web/feed_handshake.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace corvane::web {
namespace {

Request handshakeRequest() {
  Request request{http::verb::get, "/ws", 11};
  request.set(http::field::host, "localhost:8080");
  request.set(http::field::connection, "Upgrade");
  request.set(http::field::upgrade, "websocket");
  request.set(http::field::sec_websocket_version, "13");
  request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  return request;
}

struct HandshakeCase {
  const char* name;
  std::vector<std::pair<http::field, const char*>> set;  // "" removes the header
  http::verb method;
  int status;                  // 0: accepted
  const char* publicUrl = "";  // web.publicUrl
};

constexpr const char* kPublic = "https://status.example.org/mc/";

TEST(HandshakeTest, ChecksRunInOrderWithTheirStatuses) {
  using F = http::field;
  const auto get = http::verb::get;
  const std::vector<HandshakeCase> cases = {
      {"a complete request", {}, get, 0},
      {"Connection among other tokens", {{F::connection, "keep-alive, UPGRADE"}}, get, 0},
      {"Connection without upgrade", {{F::connection, "keep-alive"}}, get, 400},
      {"no Connection", {{F::connection, ""}}, get, 400},
      {"Upgrade in another case", {{F::upgrade, "WebSocket"}}, get, 0},
      {"Upgrade of another protocol", {{F::upgrade, "h2c"}}, get, 400},
      {"POST", {}, http::verb::post, 405},
      {"POST without Connection", {{F::connection, ""}}, http::verb::post, 400},
      {"version 8", {{F::sec_websocket_version, "8"}}, get, 400},
      {"versions 8 and 13", {{F::sec_websocket_version, "8, 13"}}, get, 0},
      {"same origin", {{F::origin, "http://localhost:8080"}}, get, 0},
      {"same origin, other case", {{F::origin, "HTTP://LocalHost:8080"}}, get, 0},
      {"origin with another port", {{F::origin, "http://localhost:8081"}}, get, 403},
      {"origin of another host", {{F::origin, "http://evil.example:8080"}}, get, 403},
      {"origin that is no URL", {{F::origin, "http://a b"}}, get, 403},
      {"origin null", {{F::origin, "null"}}, get, 403},
      {"IPv6 origin", {{F::host, "[::1]:8080"}, {F::origin, "http://[::1]:8080"}}, get, 0},
      {"origin without port", {{F::host, "localhost"}, {F::origin, "https://localhost"}}, get, 0},
      {"no key", {{F::sec_websocket_key, ""}}, get, 400},
      {"key of 15 bytes", {{F::sec_websocket_key, "AAAAAAAAAAAAAAAAAAAA"}}, get, 400},
      {"key of 17 bytes", {{F::sec_websocket_key, "AAAAAAAAAAAAAAAAAAAAAAA="}}, get, 400},
      {"key that is no Base64", {{F::sec_websocket_key, "AAAAAAAAAAAAAAAAAAAAA*=="}}, get, 400},
      {"key of the URL-safe alphabet",
       {{F::sec_websocket_key, "AAAAAAAAAAAAAAAAAAAAA-=="}},
       get,
       400},
      {"key padded inside", {{F::sec_websocket_key, "AAAAAAAAAAAAAAAAAAAA=A=="}}, get, 400},
      {"key of other digits", {{F::sec_websocket_key, "+/z9AAAAAAAAAAAAAAAAAw=="}}, get, 0},
      {"foreign origin before a bad key",
       {{F::origin, "http://evil.example"}, {F::sec_websocket_key, "x"}},
       get,
       403},
      // Behind a reverse proxy the Host is the proxy's choice; the public address decides.
      {"origin of the public address", {{F::origin, "https://status.example.org"}}, get, 0, kPublic},
      {"public origin, other case, default port",
       {{F::origin, "HTTPS://Status.Example.ORG:443"}},
       get,
       0,
       kPublic},
      {"no origin, public address set", {}, get, 0, kPublic},
      {"public host over plain http", {{F::origin, "http://status.example.org"}}, get, 403, kPublic},
      {"public host, another port", {{F::origin, "https://status.example.org:8443"}}, get, 403,
       kPublic},
      {"origin of the Host, public address set", {{F::origin, "http://localhost:8080"}}, get, 403,
       kPublic},
      {"origin null, public address set", {{F::origin, "null"}}, get, 403, kPublic},
      {"public address with a port",
       {{F::host, "127.0.0.1:8080"}, {F::origin, "http://127.0.0.1:8081"}},
       get,
       0,
       "http://127.0.0.1:8081/"},
  };
  for (const HandshakeCase& c : cases) {
    Request request = handshakeRequest();
    request.method(c.method);
    for (const auto& [field, value] : c.set) {
      if (*value == '\0') {
        request.erase(field);
      } else {
        request.set(field, value);
      }
    }
    const auto refusal = checkHandshake(request, c.publicUrl);
    EXPECT_EQ(refusal ? static_cast<int>(refusal->status) : 0, c.status) << c.name;
    if (refusal) {
      EXPECT_FALSE(refusal->reason.empty()) << c.name;
    }
  }
}

TEST(HandshakeTest, AcceptKeyIsTheOneOfRfc6455) {
  EXPECT_EQ(acceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

}  // namespace
}  // namespace corvane::web
