#pragma once
// One HTTP/1.x connection of the listener: it reads its requests one at a time (pipelined ones
// in order), drops any body, hands each to the handler and sends the answer, keeping the
// connection alive as the request and the answer allow.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http.hpp>
#include <mutex>

#include "web/address_ranges.h"
#include "web/handler.h"
#include "web/limit_log.h"
#include "web/link.h"
#include "web/memory_budget.h"
#include "web/server_options.h"

namespace corvane::web {

// What the connections of one listener share: its handler and limits, the log budgets of the
// lines a connection writes, and the memory budget.
struct ConnectionContext {
  ConnectionContext(Handler h, ServerOptions o) : handler(std::move(h)), options(std::move(o)) {}

  Handler handler;
  ServerOptions options;
  LimitLog headerLimitLog, idleLimitLog, writeLimitLog;
  std::once_flag forwardedGarbageLogged;  // a proxy that sends garbage does so every time
  MemoryBudget memory{options.memoryBudget};
};

class RequestParser;

class Connection final : public Link {
 public:
  Connection(tcp::socket socket, ConnectionContext& state, IpAddress peer)
      : Link(std::move(socket), state.options, state.memory),
        state_(state),
        peer_(std::move(peer)) {}

  // Serves the connection's requests until it ends.
  asio::awaitable<void> run();

  // A connection past the limit: a 503, and a short linger so that the answer is not lost to a
  // reset.
  asio::awaitable<void> refuse();

 private:
  asio::awaitable<bool> readBody(RequestParser& parser);
  asio::awaitable<error_code> parseSome(RequestParser& parser, Clock::time_point deadline);
  asio::awaitable<bool> runHandler(ResponseWriter& writer, const Request& request);
  asio::awaitable<bool> send(PendingResponse& pending, bool headOnly);
  asio::awaitable<void> refuseMalformed(const error_code& ec, http::status refusal);
  void believeProxy(Request& request);
  asio::awaitable<void> refuseWith(http::status status);

  ConnectionContext& state_;
  const IpAddress peer_;
};

}  // namespace corvane::web
