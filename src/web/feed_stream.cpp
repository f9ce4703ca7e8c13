#include "web/feed_stream.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <limits>

#include "common/log_text.h"

namespace corvane::web {

namespace {

namespace chr = std::chrono;
using Clock = Link::Clock;

// A command is a prefix and a time text; anything much longer is not one. Larger messages are
// refused with close code 1009 before their payload is read.
constexpr size_t kMessageLimit = size_t{64} * 1024;
// How long a control frame (pong, close) may take to go out, and how long a closed connection
// waits for the client's last bytes.
constexpr chr::milliseconds kControlTimeLimit{1000};
constexpr std::string_view kNoRoom = "the web front's memory budget has no room for it";
// How soon a message waiting for the budget's room asks again: at first soon, then less often,
// so that a crowd of waiting connections costs the event loops little.
constexpr chr::milliseconds kFirstRoomPoll{2};
constexpr chr::milliseconds kLastRoomPoll{64};
// The longest a message waits for room: then it goes on without it, its bytes counted as they are
// queued under the budget's rule for any addition (the connection holding the most goes first),
// so that a budget kept full by others delays a reader's message but never stalls it.
constexpr chr::milliseconds kLongestRoomWait{1000};

std::string_view textOf(const boost::beast::flat_buffer& buffer) {
  const auto data = buffer.cdata();
  return {static_cast<const char*>(data.data()), data.size()};
}

// Why a write failed, for the log: a client that stopped reading is named as such.
std::string writeFailure(const error_code& ec, chr::milliseconds limit) {
  if (ec != asio::error::timed_out) return ec.message();
  return "the client took " + progressRuleText("the message", limit);
}

}  // namespace

bool FeedStream::holdJoined() {
  const size_t joined = reader_.joining();
  if (joined > joinedHeld_ && !link_.memory().add(joined - joinedHeld_)) return false;
  if (joined < joinedHeld_) link_.memory().release(joinedHeld_ - joined);
  joinedHeld_ = joined;
  return true;
}

FeedOptions feedOptionsFrom(const config::WebConfig& web) {
  return {limitOf(web.PingInterval), limitOf(web.PongTimeout), web.PublicUrl};
}

FeedStream::FeedStream(Link& link, const FeedOptions& options)
    : link_(link),
      options_(options),
      reader_(kMessageLimit),
      nextPing_(Clock::now() + options.pingInterval) {}

asio::awaitable<Result<ws::Event>> FeedStream::next() {
  for (;;) {
    std::string_view pending = textOf(link_.buffer());
    const size_t before = pending.size();
    std::optional<ws::Event> event = reader_.next(pending);
    link_.buffer().consume(before - pending.size());
    if (!holdJoined()) co_return Error("Error reading message: " + std::string(kNoRoom));
    if (!event) {
      // More of the client's bytes are needed; meanwhile the pings that fall due go out.
      if (std::optional<Result<ws::Event>> ended = co_await awaitBytes()) {
        co_return std::move(*ended);
      }
      continue;
    }
    if (auto* ping = std::get_if<ws::Ping>(&*event)) {
      const std::string pong =
          ws::frameHeader(ws::Opcode::Pong, true, ping->payload.size()) + ping->payload;
      if (const error_code failed = co_await sendControl(pong, kControlTimeLimit)) {
        co_return Error("Error reading message: " + writeFailure(failed, kControlTimeLimit));
      }
      continue;
    }
    if (std::holds_alternative<ws::Pong>(*event)) {
      pongDue_.reset();
      continue;
    }
    co_return std::move(*event);
  }
}

asio::awaitable<std::optional<Result<ws::Event>>> FeedStream::awaitBytes() {
  for (;;) {
    const Clock::time_point deadline = pongDue_ ? std::min(nextPing_, *pongDue_) : nextPing_;
    const error_code ec = co_await link_.readSome(deadline);
    if (!ec) co_return std::nullopt;
    if (ec != asio::error::timed_out) co_return Error("Error reading message: " + ec.message());
    const Clock::time_point now = Clock::now();
    if (pongDue_ && now >= *pongDue_) {
      co_return ws::Event(ws::Fault{
          ws::kGoingAway,
          "no pong came within " + durationText(options_.pongTimeout) + " of a ping"});
    }
    if (now >= nextPing_) {
      const std::string ping = ws::frameHeader(ws::Opcode::Ping, true, 0);
      const chr::milliseconds limit = link_.options().writeTimeout;
      if (const error_code failed = co_await sendControl(ping, limit)) {
        co_return Error("Error writing message: " + writeFailure(failed, limit));
      }
      if (!pongDue_) pongDue_ = now + options_.pongTimeout;
      nextPing_ = now + options_.pingInterval;
    }
  }
}

asio::awaitable<Status> FeedStream::send(ws::Opcode opcode, bool final,
                                         std::vector<std::string> blocks) {
  size_t length = 0;
  for (const std::string& block : blocks) length += block.size();
  const std::string header = ws::frameHeader(opcode, final, length);
  std::vector<asio::const_buffer> buffers{asio::buffer(header)};
  for (const std::string& block : blocks) buffers.push_back(asio::buffer(block));
  const chr::milliseconds limit = link_.options().writeTimeout;
  if (const error_code ec = co_await link_.writeAll(std::move(buffers), limit)) {
    co_return Error("Error writing message: " + writeFailure(ec, limit));
  }
  co_return Status();
}

asio::awaitable<Status> FeedStream::waitForRoom() {
  const chr::milliseconds limit = link_.options().writeTimeout;
  if (const error_code ec = co_await link_.waitWritable(Clock::now() + limit)) {
    co_return Error("Error writing message: " + writeFailure(ec, limit));
  }
  co_return Status();
}

asio::awaitable<Status> FeedStream::holdRoom(size_t bytes) {
  MemoryAccount& memory = link_.memory();
  const size_t held = memory.reserved();
  if (held >= bytes) {
    memory.releaseReserved(held - bytes);
    co_return Status();
  }
  const Clock::time_point deadline =
      Clock::now() + std::min(link_.options().writeTimeout, kLongestRoomWait);
  asio::steady_timer poll(co_await asio::this_coro::executor);
  for (chr::milliseconds pause = kFirstRoomPoll;; pause = std::min(2 * pause, kLastRoomPoll)) {
    const Reservation reservation = memory.reserve(bytes - held);
    if (reservation == Reservation::Granted) co_return Status();
    if (reservation == Reservation::Closed) {
      co_return Error("Error writing message: " + std::string(kNoRoom));
    }
    if (Clock::now() >= deadline) co_return Status();
    poll.expires_after(pause);
    co_await poll.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

void FeedStream::releaseRoom() { link_.memory().releaseReserved(link_.memory().reserved()); }

asio::awaitable<error_code> FeedStream::sendControl(const std::string& frame,
                                                    chr::milliseconds limit) {
  co_return co_await link_.writeAll(asio::buffer(frame), limit);
}

asio::awaitable<void> FeedStream::close(const std::string& frame) {
  // One path to the end: written with an early co_return after this co_await, the coroutine
  // that GCC 12 builds traps when it resumes.
  const error_code failed = co_await sendControl(frame, kControlTimeLimit);
  // Bounded by time alone: a feed client's last bytes are commands, never a large body.
  if (!failed) co_await link_.lingeringClose(kControlTimeLimit, std::numeric_limits<size_t>::max());
}

}  // namespace corvane::web
