#pragma once
// What a route handler sees: the request, the ResponseWriter it answers on, and the Handler type
// the listener is given. A handler that takes the connection over talks to its client through
// Link (web/link.h); the event loop and the request reading stay the listener's own.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "web/link.h"
#include "web/response_sending.h"

namespace corvane::web {

// A request as handlers see it: the header only. The server reads any body in pieces before the
// handler runs and discards it, but for the start of a POST's (ResponseWriter::requestBody).
using Request = http::request<http::empty_body>;

// What a handler answers on: the connection that carried the request. A handler either gives one
// response with write, which the server sends once the handler has returned, or takes the
// connection over.
class ResponseWriter {
 public:
  ResponseWriter(Link& link, const Request& request);
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;
  ~ResponseWriter();

  // Takes `response` (it is moved from) as the answer. Before it goes out, the server sets what
  // every answer carries: the request's HTTP version, keep-alive as the request asks (unless the
  // response says close), a Date header, and the payload length when the handler set neither
  // Content-Length nor chunked (none for 1xx, 204 and 304, which have no payload). For a HEAD
  // request only the header goes out, whatever body the response holds. Gives false, taking
  // nothing, when an answer was already given or the connection taken over.
  template <class Body>
  bool write(http::response<Body>& response);
  template <class Body>
  bool write(http::response<Body>&& response) {
    return write(response);
  }

  // Takes the connection over (the WebSocket feed): the server sends nothing more on it and
  // closes it once the handler has returned. Gives the connection, whose buffer holds any bytes
  // the client sent past the request.
  Link& takeOver();

  // Whether an answer was given or the connection taken over.
  [[nodiscard]] bool answered() const { return answered_; }
  // The status of the answer given: 101 once the connection is taken over (for the WebSocket
  // upgrade), 0 before any answer.
  [[nodiscard]] unsigned status() const { return status_; }
  // The client's address for log lines: "ip:port" of the peer, or the address a trusted proxy
  // named for this request.
  [[nodiscard]] const std::string& remoteAddress() const;

  // The body of a POST request, as far as its first kKeptBodyBytes (a login form); and whether
  // that is all of it.
  static constexpr size_t kKeptBodyBytes = 4096;
  [[nodiscard]] const std::string& requestBody() const { return body_; }
  [[nodiscard]] bool requestBodyWhole() const { return bodyWhole_; }

 private:
  friend class Connection;
  bool prepareHeader(http::response_header<>& header);

  Link& link_;
  const Request& request_;
  bool answered_ = false;
  bool takenOver_ = false;
  unsigned status_ = 0;
  std::string body_;
  bool bodyWhole_ = true;
  std::unique_ptr<PendingResponse> pending_;
};

// A route handler. Most answer at once, in a plain function; one that has to wait (for the
// history file, or for the client of a connection it took over) is a coroutine. Either may be
// given where a Handler is wanted.
class Handler {
 public:
  using AtOnce = std::function<void(ResponseWriter&, const Request&)>;
  using Waiting = std::function<asio::awaitable<void>(ResponseWriter&, const Request&)>;

  Handler() = default;
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, Handler> &&
           std::is_invocable_v<F&, ResponseWriter&, const Request&>)
      Handler(F f) {  // NOLINT: implicit by design
    using R = std::invoke_result_t<F&, ResponseWriter&, const Request&>;
    if constexpr (std::is_same_v<R, asio::awaitable<void>>) {
      waiting_ = std::move(f);
    } else {
      atOnce_ = std::move(f);
    }
  }

  [[nodiscard]] bool waits() const { return static_cast<bool>(waiting_); }
  void operator()(ResponseWriter& writer, const Request& request) const {
    atOnce_(writer, request);
  }
  asio::awaitable<void> wait(ResponseWriter& writer, const Request& request) const {
    return waiting_(writer, request);
  }

 private:
  AtOnce atOnce_;
  Waiting waiting_;
};

template <class Body>
bool ResponseWriter::write(http::response<Body>& response) {
  if (answered_) return false;
  answered_ = true;
  response.keep_alive(prepareHeader(response.base()));
  const unsigned code = response.result_int();
  status_ = code;
  const bool bodiless = code / 100 == 1 || code == 204 || code == 304;
  if (!bodiless && response.find(http::field::content_length) == response.end() &&
      !response.chunked()) {
    response.prepare_payload();
  }
  const bool keepAlive = response.keep_alive();
  pending_ = std::make_unique<PendingOf<Body>>(std::move(response));
  pending_->keepAlive = keepAlive;
  return true;
}

}  // namespace corvane::web
