#pragma once
// Loopback HTTP for handler tests: a server on an ephemeral 127.0.0.1 port that serves a Router
// or one Handler on a background thread, and a raw client that sends bytes as they are and reads
// complete responses back with bounded waits.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.h"
#include "web/http_server.h"
#include "web/router.h"

namespace corvane::test {

using namespace std::chrono_literals;

// Serves until destroyed. Destruction stops accepting, ends the open connections and waits for
// their threads, so a handler never outlives the test that owns it. A connection that a handler
// took over ends when that handler returns: close the client side first.
class HttpTestServer {
 public:
  explicit HttpTestServer(web::Handler handler, web::ServerOptions options = {.threads = 2});
  // `router` must outlive the server.
  explicit HttpTestServer(const web::Router& router);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  [[nodiscard]] uint16_t port() const { return port_; }

 private:
  web::Server server_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// One parsed response, as it came off the wire.
struct RawResponse {
  std::string version;  // "HTTP/1.1"
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;                                          // chunked bodies decoded

  // The first value of header `name` (case-insensitive), if present.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // How many times header `name` occurs.
  [[nodiscard]] size_t count(std::string_view name) const;
};

// A plain TCP client, on 127.0.0.1 unless told another numeric address, from the loopback address
// `from` when given (127.0.0.2, say: a source of its own). Every wait is bounded by `timeout`; a
// wait that runs out, a closed connection or a response that cannot be parsed gives an error.
class RawClient {
 public:
  explicit RawClient(uint16_t port, std::string_view host = "127.0.0.1",
                     std::string_view from = "");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  [[nodiscard]] bool connected() const { return fd_ >= 0; }

  // Sends all of `bytes`.
  Status send(std::string_view bytes);

  // Reads one complete response. Its body ends as the headers say: none for a response to HEAD
  // (say so with `toHead`) and for 1xx, 204 and 304; Content-Length; chunked; otherwise at close.
  Result<RawResponse> readResponse(bool toHead = false, std::chrono::milliseconds timeout = 5000ms);

  // Reads exactly `n` bytes (for what follows a handshake, say).
  Result<std::string> readBytes(size_t n, std::chrono::milliseconds timeout = 5000ms);

  // Waits until the server closes the connection; bytes that arrive first are dropped. False if
  // it is still open when `timeout` runs out.
  bool waitClosed(std::chrono::milliseconds timeout = 5000ms);

  // Closes the client side.
  void close();

 private:
  // Reads more into pending_; false at close or timeout.
  Status fill(std::chrono::steady_clock::time_point deadline);
  Result<std::string> line(std::chrono::steady_clock::time_point deadline);
  // The header lines up to the blank line, into `response`.
  Status readHeaders(RawResponse& response, std::chrono::steady_clock::time_point deadline);
  // A chunked body into `response`, and the trailers after it.
  Status readChunks(RawResponse& response, std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string pending_;
  bool peerClosed_ = false;
};

// Connects, sends `request`, reads one response and closes.
Result<RawResponse> exchange(uint16_t port, std::string_view request, bool toHead = false);

}  // namespace corvane::test
