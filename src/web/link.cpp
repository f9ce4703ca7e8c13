#include "web/link.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <cerrno>

#include "common/log_text.h"
#include "web/event_loop.h"
#include "web/listen_address.h"

namespace corvane::web {

namespace beast = boost::beast;
namespace chr = std::chrono;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// The peer stays the same for the connection's life, so it is asked for once.
std::string remoteAddressOf(const tcp::socket& socket) {
  error_code ec;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  return ec ? "unknown" : addressText(remote);
}

}  // namespace

Link::Link(tcp::socket socket, const ServerOptions& options, MemoryBudget& budget)
    : socket_(std::move(socket)),
      options_(options),
      remoteAddress_(remoteAddressOf(socket_)),
      memory_(&budget, remoteAddress_, [this] {
        // Called under the budget's lock on another connection's thread: the closing itself
        // happens on this connection's own loop.
        asio::post(loop_->io(), [loop = loop_] { loop->endOverBudget(); });
      }) {
  error_code ignored;
  socket_.non_blocking(true, ignored);
  // Each answer goes out whole in one write, so there is nothing for Nagle's delay to gather.
  socket_.set_option(tcp::no_delay(true), ignored);
}

Link::~Link() {
  if (loop_ != nullptr) loop_->remove(*this);
}

void Link::arm(Clock::time_point deadline) {
  deadline_ = deadline;
  expired_ = false;
}

bool Link::disarm() {
  deadline_ = Clock::time_point::max();
  return std::exchange(expired_, false);
}

void Link::endClosed() {
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.cancel(ignored);
}

bool Link::makeRoom(size_t bytes) {
  const size_t size = buffer_.size();
  // With room enough, the buffer at most moves its bytes to the front.
  if (buffer_.capacity() - size >= bytes) return true;
  const size_t wanted = std::max(2 * size, size + bytes);
  if (!memory_.add(wanted - bufferHeld_)) return false;
  buffer_.reserve(wanted);
  bufferHeld_ = wanted;
  return true;
}

void Link::shrinkBuffer(size_t kept) {
  if (buffer_.capacity() - buffer_.size() <= kept) return;
  buffer_.shrink_to_fit();
  memory_.release(bufferHeld_ - buffer_.capacity());
  bufferHeld_ = buffer_.capacity();
}

asio::awaitable<error_code> Link::readSome(Clock::time_point deadline) {
  // What has come is read at once, through the event loop's scratch space, and the connection's
  // buffer grows only by what was read: an idle connection holds no buffer while it waits.
  char* const scratch = loop_->scratch();
  // After a read that emptied the socket the next bytes are not there yet, so the wait comes
  // first rather than a read that fails with EAGAIN (a wait ends at once on bytes already there).
  bool wait = std::exchange(drained_, false);
  for (;;) {
    if (wait) {
      auto [waited] = co_await bounded(
          deadline, [this] { return socket_.async_wait(tcp::socket::wait_read, kNoThrow); });
      if (waited) co_return waited;
    }
    wait = true;
    const ssize_t got = ::recv(socket_.native_handle(), scratch, EventLoop::kScratchBytes, 0);
    if (got > 0) {
      const auto size = static_cast<size_t>(got);
      drained_ = size < EventLoop::kScratchBytes;
      if (!makeRoom(size)) co_return asio::error::no_buffer_space;
      asio::buffer_copy(buffer_.prepare(size), asio::buffer(scratch, size));
      buffer_.commit(size);
      co_return error_code{};
    }
    if (got == 0) co_return asio::error::eof;
    if (errno == EINTR) {
      wait = false;
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      co_return error_code(errno, boost::system::system_category());
    }
  }
}

asio::awaitable<error_code> Link::writeAll(std::vector<asio::const_buffer> buffers,
                                           chr::milliseconds limit, int flags) {
  beast::buffers_suffix<std::vector<asio::const_buffer>> rest(buffers);
  // What the socket takes at once costs no wait; the rest keeps the caller's bytes, all of
  // them, until the client has taken it.
  error_code ec;
  rest.consume(socket_.send(rest, flags | MSG_NOSIGNAL, ec));
  if (ec && ec != asio::error::would_block) co_return ec;
  if (beast::buffer_bytes(rest) == 0) co_return error_code{};
  const HeldBytes held(memory_, beast::buffer_bytes(buffers));
  if (!held.granted()) co_return asio::error::no_buffer_space;
  WriteWindow window(limit);
  while (beast::buffer_bytes(rest) > 0) {
    auto [failed, sent] = co_await bounded(
        window.deadline(), [&] { return socket_.async_send(rest, flags, kNoThrow); });
    if (failed) co_return failed;
    rest.consume(sent);
    window.moved(sent);
    memory_.progressed();
  }
  co_return error_code{};
}

asio::awaitable<error_code> Link::writeAll(asio::const_buffer bytes, chr::milliseconds limit,
                                           int flags) {
  std::vector<asio::const_buffer> buffers(1, bytes);
  co_return co_await writeAll(std::move(buffers), limit, flags);
}

asio::awaitable<error_code> Link::waitWritable(Clock::time_point deadline) {
  auto [ec] = co_await bounded(
      deadline, [this] { return socket_.async_wait(tcp::socket::wait_write, kNoThrow); });
  co_return ec;
}

std::string progressRuleText(std::string_view what, chr::milliseconds limit) {
  return "less than " + std::to_string(WriteWindow::kMinProgress / 1024) + " KiB of " +
         std::string(what) + " in " + durationText(limit);
}

asio::awaitable<void> Link::lingeringClose(chr::milliseconds linger, size_t most) {
  error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  const auto deadline = Clock::now() + linger;
  for (size_t drained = 0; drained < most;) {
    buffer_.clear();
    if (co_await readSome(deadline)) co_return;
    drained += buffer_.size();
  }
}

}  // namespace corvane::web
