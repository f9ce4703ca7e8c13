#pragma once
// The HTTP/1.x listener. Connections are served by a fixed set of event-loop threads
// (web/event_loop.h), each connection as one coroutine that reads its requests one at a time and
// hands each to the handler (in the process, the router; web/handler.h is what it sees). A
// connection costs no thread of its own, and every wait on a client is bounded: the request
// header, an idle keep-alive connection, and a response the client does not read each end the
// connection when their limit runs out (web/connection.h). What clients make the server hold
// (request bytes, replies waiting to be taken) counts against one memory budget
// (web/memory_budget.h).

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/result.h"
#include "web/handler.h"
#include "web/server_options.h"

namespace corvane::web {

// A listener with its event loops. The process runs one for the web front and one for its metrics;
// tests run one on an ephemeral port and close it when done.
class Server {
 public:
  explicit Server(Handler handler, ServerOptions options = {});
  ~Server();  // closes, as close() does
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket on `address` ("host:port"; an IPv6 host in brackets; an empty or
  // unspecified host means every local address, both families where the host allows). The error
  // names the operation, the address and the reason.
  Status listen(std::string_view address);
  // The port listened on (the one the system chose when the address asked for port 0).
  [[nodiscard]] uint16_t port() const;

  // Accepts connections on the calling thread until accepting fails in a way that is not
  // transient, or close() is called. Transient failures are logged and retried after a pause
  // that starts at 5 ms, doubles up to 1 s and starts over after the next success.
  Status serve();

  // Stops accepting, ends the open connections and waits until they have ended.
  void close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvane::web
