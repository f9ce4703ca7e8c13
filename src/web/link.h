#pragma once
// An accepted connection's bytes: what it has read, what it sends, and the time limit and memory
// each costs. A handler that takes a connection over (the WebSocket feed) talks to its client
// through this alone.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "web/file_body.h"
#include "web/memory_budget.h"
#include "web/server_options.h"

namespace corvane::web {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;  // NOLINT(readability-identifier-naming): Asio's own name
using boost::beast::error_code;

class EventLoop;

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
  bool drained_ = false;  // whether the last read took all the socket held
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

}  // namespace corvane::web
