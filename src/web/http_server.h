#pragma once
// The HTTP/1.x listener. Connections are served by a fixed set of event-loop threads, each
// connection as one coroutine that reads its requests one at a time and hands each to the handler
// (in the process, the router). A connection costs no thread of its own, and every wait on a
// client is bounded: the request header, an idle keep-alive connection, and a response the client
// does not read each end the connection when their limit runs out. What clients make the server
// hold (request bytes, replies waiting to be taken) counts against one memory budget
// (web/memory_budget.h).

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/result.h"
#include "config/config.h"
#include "web/address_ranges.h"
#include "web/file_body.h"
#include "web/memory_budget.h"

namespace corvane::web {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;  // NOLINT(readability-identifier-naming): Asio's own name
using boost::beast::error_code;

// A request as handlers see it: the header only. The server reads any body in pieces before the
// handler runs and discards it, but for the start of a POST's (ResponseWriter::requestBody).
using Request = http::request<http::empty_body>;

// The limits of the listener. Each one, when it acts, ends the connection it acts on and says so
// in the log (at most one line a second for each kind of limit).
struct ServerOptions {
  size_t threads = 0;  // event-loop threads; 0 for one per processor the process may run on
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(30);  // from accept or first byte
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(120);   // between requests
  // A response or message must move WriteWindow::kMinProgress bytes (or all it has left) within
  // each writeTimeout, or it ends.
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(60);
  // Connections open at once; past it new ones get 503 and are closed. 0 for what the
  // descriptor limit allows (see connectionLimitFor).
  size_t maxConnections = 0;
  // Connections open at once from one source (sourceOf: an IPv4 address, an IPv6 /64); past it
  // that source's new ones get 503, so that one source cannot take every connection. 0 for no
  // cap. Peers in `uncapped` (a reverse proxy, through which every visitor comes) are not
  // counted.
  size_t maxConnectionsPerAddress = 0;
  AddressRanges uncapped = {};
  // When not empty, only peers in these ranges are served; others are closed unanswered.
  AddressRanges allowed = {};
  // Peers whose X-Forwarded-For and X-Forwarded-Host are believed (see forwarded.h).
  AddressRanges trustedProxies = {};
  // Bytes all connections together may make the server hold; past it the connection holding the
  // most is closed. 0 for no limit.
  size_t memoryBudget = size_t{64} << 20;
};

// The limits as the configuration's section web gives them (seconds; 0 for no limit). The peers
// a proxy on this host connects from (127.0.0.1 and ::1) and web.trustedProxies are uncapped.
// The refusal names a web.trustedProxies entry that is not an address or CIDR range.
Result<ServerOptions> serverOptionsFrom(const config::WebConfig& web);

// The processors this process may run on (its CPU affinity).
size_t processorsAvailable();

// A time limit given in seconds, 0 standing for none.
std::chrono::milliseconds limitOf(int64_t seconds);

// What the descriptor limit allows: half of what is left after the descriptors already open
// (`open`: the history file's connections and the event loops of what started before), three for
// each of the listener's `threads` event loops, and a reserve of kReservedDescriptors for what
// opens later, since a connection that is sent a file holds two descriptors. At least 1.
size_t connectionLimitFor(uint64_t descriptorLimit, uint64_t open, size_t threads);

// For what opens after the listener: the metrics listener's 64 connections and its event loop,
// the game-server link, the alert channels' connections and helper processes.
inline constexpr uint64_t kReservedDescriptors = 128;

class Link;
class PendingResponse;

// The minimum progress of a write to a client: within each `limit`, at least kMinProgress bytes
// (or all that is left) must go out, so that a client that takes a trickle cannot hold a reply,
// and its memory, for ever.
class WriteWindow {
 public:
  static constexpr size_t kMinProgress = size_t{16} * 1024;
  using Clock = std::chrono::steady_clock;

  explicit WriteWindow(std::chrono::milliseconds limit)
      : limit_(limit), deadline_(Clock::now() + limit) {}
  // When the write fails unless the bytes it moves reach kMinProgress first.
  [[nodiscard]] Clock::time_point deadline() const { return deadline_; }
  // Counts `bytes` sent; kMinProgress of them start a new window.
  void moved(size_t bytes) {
    moved_ += bytes;
    if (moved_ >= kMinProgress) {
      moved_ = 0;
      deadline_ = Clock::now() + limit_;
    }
  }

 private:
  std::chrono::milliseconds limit_;
  Clock::time_point deadline_;
  size_t moved_ = 0;
};

// How the log names the rule broken in sending `what`: "less than 16 KiB of `what` in 60s".
std::string progressRuleText(std::string_view what, std::chrono::milliseconds limit);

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

// An accepted connection as a handler that took it over uses it. Its operations run on the
// connection's own event-loop thread, one at a time, and each is bounded.
class Link {
 public:
  using Clock = std::chrono::steady_clock;

  tcp::socket& socket() { return socket_; }
  // Bytes read from the client and not yet consumed.
  boost::beast::flat_buffer& buffer() { return buffer_; }
  // The client, for log lines: the peer as "ip:port", or since the last request the address a
  // trusted proxy named.
  [[nodiscard]] const std::string& remoteAddress() const { return remoteAddress_; }
  [[nodiscard]] const ServerOptions& options() const { return options_; }
  // The connection's share of the memory budget, for what a handler holds on its behalf.
  MemoryAccount& memory() { return memory_; }

  // Reads what the client has sent into buffer() (at least one byte). Fails with
  // asio::error::timed_out when `deadline` comes first, and with asio::error::no_buffer_space
  // when the memory budget leaves no room for the bytes.
  asio::awaitable<error_code> readSome(Clock::time_point deadline);
  // Sends all of `buffers`, failing with asio::error::timed_out when they move slower than the
  // rule of WriteWindow(`limit`). What the socket does not take at once is held against the
  // memory budget (asio::error::no_buffer_space when it has no room) until it goes out.
  asio::awaitable<error_code> writeAll(std::vector<asio::const_buffer> buffers,
                                       std::chrono::milliseconds limit, int flags = 0);
  asio::awaitable<error_code> writeAll(asio::const_buffer bytes, std::chrono::milliseconds limit,
                                       int flags = 0);
  // Waits until the socket can take bytes, failing with asio::error::timed_out at `deadline`.
  asio::awaitable<error_code> waitWritable(Clock::time_point deadline);
  // Ends the connection from this side once the answer is out: stops sending, then reads and
  // drops what the client still sends, for up to `linger` and `most` bytes, before the socket
  // closes. Unread bytes would turn the close into a reset that destroys the answer before the
  // client reads it.
  asio::awaitable<void> lingeringClose(std::chrono::milliseconds linger, size_t most);

  // Runs `operation` (an asynchronous operation on socket()) with a deadline: when it passes
  // first, the operation is cancelled and the result is asio::error::timed_out.
  template <class Operation>
  auto bounded(Clock::time_point deadline, Operation operation) -> decltype(operation());

 protected:
  Link(tcp::socket socket, const ServerOptions& options, MemoryBudget& budget);
  ~Link();
  // Names the client of the requests from here on, for log lines.
  void nameClient(std::string address) { remoteAddress_ = std::move(address); }
  // Gives back the buffer's room beyond what it holds, when that is more than `kept` bytes.
  void shrinkBuffer(size_t kept);

 private:
  friend class EventLoop;
  // The event loop's scratch space and Date clock, used on its thread only.
  friend class ResponseWriter;
  friend asio::awaitable<error_code> sendDirect(Link& link, const http::response_header<>& header,
                                                const FileBody::value_type& body);
  void arm(Clock::time_point deadline);
  // Disarms the deadline; gives whether it had run out (and cancelled the operation).
  bool disarm();
  // Makes room in buffer() for `bytes` more, within the memory budget; false when it has none.
  bool makeRoom(size_t bytes);
  // Ends the connection chosen by the memory budget: its operations fail.
  void endClosed();

  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  const ServerOptions& options_;
  std::string remoteAddress_;
  MemoryAccount memory_;
  size_t bufferHeld_ = 0;  // of buffer_'s room, what memory_ counts
  Clock::time_point deadline_ = Clock::time_point::max();
  bool expired_ = false;
  Link* prev_ = nullptr;  // in the event loop's list of its connections
  Link* next_ = nullptr;
  class EventLoop* loop_ = nullptr;
};

template <class Operation>
auto Link::bounded(Clock::time_point deadline, Operation operation) -> decltype(operation()) {
  arm(deadline);
  auto result = co_await operation();
  if (disarm() && std::get<0>(result) == asio::error::operation_aborted) {
    std::get<0>(result) = asio::error::timed_out;
  }
  co_return result;
}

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

// ---- What write keeps until the handler returns ------------------------------------------

class PendingResponse {
 public:
  virtual ~PendingResponse() = default;
  // Sends the response on `link`; only its header when `headOnly`.
  virtual asio::awaitable<error_code> send(Link& link, bool headOnly) = 0;
  bool keepAlive = true;
};

// Sends a response through Beast's serializer, one step at a time, each bounded by the write
// limit.
template <class Serializer>
asio::awaitable<error_code> sendSerialized(Link& link, Serializer& serializer, bool headOnly) {
  if (headOnly) serializer.split(true);
  WriteWindow window(link.options().writeTimeout);
  while (!(headOnly ? serializer.is_header_done() : serializer.is_done())) {
    auto [ec, sent] = co_await link.bounded(window.deadline(), [&] {
      return http::async_write_some(link.socket(), serializer, asio::as_tuple(asio::use_awaitable));
    });
    if (ec) co_return ec;
    window.moved(sent);
  }
  co_return error_code{};
}
// Sends `header` and `body` in one gathered write.
asio::awaitable<error_code> sendWhole(Link& link, const http::response_header<>& header,
                                      std::string_view body);
// Sends `header` and a file body of one range: a small range read and sent with the header, a
// larger one after it with sendfile(2).
asio::awaitable<error_code> sendDirect(Link& link, const http::response_header<>& header,
                                       const FileBody::value_type& body);

template <class Body>
class PendingOf final : public PendingResponse {
 public:
  explicit PendingOf(http::response<Body>&& response) : response_(std::move(response)) {}
  // The header is written here rather than by Beast's serializer, whose piece-by-piece view of
  // it costs more than the rest of a small answer; only a multipart body needs the serializer.
  asio::awaitable<error_code> send(Link& link, bool headOnly) override {
    if constexpr (std::is_same_v<Body, http::string_body>) {
      co_return co_await sendWhole(link, response_.base(),
                                   headOnly ? std::string_view{} : response_.body());
    } else if constexpr (std::is_same_v<Body, http::empty_body>) {
      co_return co_await sendWhole(link, response_.base(), {});
    } else if constexpr (std::is_same_v<Body, FileBody>) {
      if (headOnly) co_return co_await sendWhole(link, response_.base(), {});
      if (FileBody::sendsDirect(response_.body())) {
        co_return co_await sendDirect(link, response_.base(), response_.body());
      }
    }
    http::serializer<false, Body> serializer{response_};
    co_return co_await sendSerialized(link, serializer, headOnly);
  }

 private:
  http::response<Body> response_;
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
