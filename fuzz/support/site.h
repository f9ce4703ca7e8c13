#pragma once
// The temporary site that the web targets serve: pages and a history file in a folder of their
// own, behind the loopback test server.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http_test_server.h"
#include "store/history_store.h"
#include "web/counters.h"
#include "web/history_reader.h"
#include "web/router.h"
#include "common/worker_pool.h"

namespace corvane::fuzz {

// The web front as the process wires it, over a temporary working folder: "/ws" to the feed,
// "/api/" to the query API and "/" to the static pages. The folder holds a few pages (a folder
// with an index, one without, a file with no extension) and a history file with samples from
// 2024-05-01 08:00:00 on.
class Site {
 public:
  Site();
  uint16_t port() const { return server_->port(); }

 private:
  std::string dir_;
  std::unique_ptr<store::Database> history_;
  WorkerPool workers_{2};
  std::unique_ptr<web::HistoryReader> reader_;
  web::WebCounters counters_;
  web::Router router_;
  std::unique_ptr<test::HttpTestServer> server_;
};

// The opening handshake the feed accepts, for a client on 127.0.0.1.
inline constexpr std::string_view kWebSocketHandshake =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

}  // namespace corvane::fuzz
