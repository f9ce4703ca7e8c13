#pragma once
// The message stream of one WebSocket feed connection, over the connection its handler took
// over: the client's frames read into messages (web/websocket.h), its pings answered and its
// pongs taken, pings sent while it is silent, and the server's frames sent, each within its time
// limit.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "config/config.h"
#include "web/handler.h"
#include "web/websocket.h"

namespace corvane::web {

// How the feed keeps an idle connection in check: a ping every `pingInterval` while it waits for
// a command, and the connection ends when no pong has come `pongTimeout` after a ping. Pages of
// `publicUrl`'s origin may open it when that is set (web/feed_handshake.h).
struct FeedOptions {
  std::chrono::milliseconds pingInterval = std::chrono::seconds(30);
  std::chrono::milliseconds pongTimeout = std::chrono::seconds(60);
  std::string publicUrl{};
};

FeedOptions feedOptionsFrom(const config::WebConfig& web);

class FeedStream {
 public:
  // `link` and `options` must outlive the stream.
  FeedStream(Link& link, const FeedOptions& options);

  // The next message, or the client's close frame, or a fault that ends the connection (a pong
  // overdue is one, of code 1001); never a ping or a pong. An error, whose text is the log line,
  // when the connection failed on the way.
  asio::awaitable<Result<ws::Event>> next();

  // One frame of `blocks`, sent in one gathered write within the write limit. The error's text
  // is the log line.
  asio::awaitable<Status> send(ws::Opcode opcode, bool final, std::vector<std::string> blocks);
  // Waits until the client has taken enough for the socket to take more, within the write limit,
  // so that the next part of a long reply is made only as fast as the client takes them.
  asio::awaitable<Status> waitForRoom();
  // Holds `bytes` of the memory budget for a message about to be made and sent (what is held
  // already counts): waits while the budget has no room, up to the write limit, since
  // a message that is not made moves nothing. The send draws on what is held; releaseRoom() gives
  // back the rest.
  asio::awaitable<Status> holdRoom(size_t bytes);
  void releaseRoom();

  // Sends the close frame, then lets the client's last bytes drain for a moment before the
  // socket closes: closing with unread bytes would reset the connection, and the client could
  // lose the close frame.
  asio::awaitable<void> close(const std::string& frame);

 private:
  // Waits for more of the client's bytes, sending the pings that fall due meanwhile: nothing once
  // bytes came, or what ends the connection (a read or write error, a pong that did not come).
  asio::awaitable<std::optional<Result<ws::Event>>> awaitBytes();
  // Sends `frame`, a control frame, within `limit`.
  asio::awaitable<error_code> sendControl(const std::string& frame,
                                          std::chrono::milliseconds limit);
  // Counts the message being joined against the memory budget; false when it has no room.
  bool holdJoined();

  Link& link_;
  const FeedOptions& options_;
  ws::Reader reader_;
  Link::Clock::time_point nextPing_;
  std::optional<Link::Clock::time_point> pongDue_;
  size_t joinedHeld_ = 0;  // what the link's account counts for the message being joined
};

}  // namespace corvane::web
