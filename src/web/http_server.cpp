#include "web/http_server.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/log.h"
#include "common/log_text.h"
#include "common/mutex.h"
#include "web/connection.h"
#include "web/event_loop.h"
#include "web/limit_log.h"
#include "web/listen_address.h"
#include "web/reply.h"

namespace corvane::web {

namespace chr = std::chrono;

namespace {

constexpr chr::milliseconds kFirstAcceptPause{5};
constexpr chr::milliseconds kLongestAcceptPause{1000};
// Connections refused with 503 that may linger at once; past it they close at once.
constexpr size_t kLingeringRefusals = 64;

// The peer's address, an IPv4 one as IPv4 also when a dual-stack socket maps it; the unspecified
// address when the peer is already gone.
IpAddress peerOf(const tcp::socket& socket) {
  error_code ec;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  return ec ? IpAddress{} : unmapped(remote.address());
}

// Accept failures that come from the moment (descriptors or memory running out, a connection
// that died in the queue) rather than from the listening socket itself.
bool isTransient(const error_code& ec) {
  if (ec.category() != asio::error::get_system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case ECONNRESET:
    case ETIMEDOUT:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

// The descriptors this process has open.
uint64_t descriptorsOpen() {
  std::error_code ec;
  uint64_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return count > 0 ? count - 1 : 0;  // less the one that reads the folder
}

}  // namespace

// ---- The server's state --------------------------------------------------------------------

struct Server::State : ConnectionContext {
  State(Handler h, ServerOptions o) : ConnectionContext(std::move(h), std::move(o)) {
    if (options.threads == 0) options.threads = processorsAvailable();
    if (options.maxConnections == 0) {
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      options.maxConnections =
          connectionLimitFor(limit.rlim_cur, descriptorsOpen(), options.threads);
    }
  }

  asio::io_context acceptIo{1};
  tcp::acceptor acceptor{acceptIo};
  asio::steady_timer acceptPause{acceptIo};  // the pause after a failed accept
  std::string address;                       // where the acceptor listens, for error texts
  std::vector<std::unique_ptr<EventLoop>> loops;
  size_t nextLoop = 0;

  std::atomic<size_t> open{0};      // connections being served
  std::atomic<size_t> refusing{0};  // refused connections still lingering
  // Connections being served from each capped source, under `mutex`; a source with none has no
  // entry.
  std::unordered_map<std::string, size_t> bySource GUARDED_BY(mutex);
  Mutex mutex;
  std::condition_variable ended;
  bool closing GUARDED_BY(mutex) = false;

  LimitLog connectionLimitLog, sourceLimitLog, notAllowedLog;

  void startLoops() {
    if (!loops.empty()) return;
    for (size_t i = 0; i < options.threads; ++i) {
      loops.push_back(std::make_unique<EventLoop>());
      loops.back()->start();
    }
  }
  EventLoop& pickLoop() {
    EventLoop& loop = *loops[nextLoop];
    nextLoop = (nextLoop + 1) % loops.size();
    return loop;
  }
  void connectionEnded(std::atomic<size_t>& counter, const std::string& source) {
    MutexLock guard(mutex);
    --counter;
    if (!source.empty()) {
      const auto counted = bySource.find(source);
      if (--counted->second == 0) bySource.erase(counted);
    }
    ended.notify_all();
  }
};

namespace {

// Serves one connection, or refuses it with 503 when it came past the limit; `counter` counts
// the connections of its kind.
asio::awaitable<void> serveConnection(std::shared_ptr<Server::State> state, EventLoop& loop,
                                      tcp::socket socket, IpAddress peer,
                                      std::atomic<size_t>& counter, std::string source,
                                      bool refuse) {
  try {
    Connection connection(std::move(socket), *state, peer);
    loop.add(connection);
    if (loop.ending()) {
      // The server is closing: the connection ends unserved.
    } else if (refuse) {
      co_await connection.refuse();
    } else {
      co_await connection.run();
    }
  } catch (const std::exception& e) {  // such as memory running out: only this one ends
    log::print(std::string("http: connection ended: ") + e.what());
  }
  state->connectionEnded(counter, source);
}

// Refuses a connection past the limit while many refusals already linger: what the client sent
// is read and dropped first, so that the close does not reset the connection and destroy the
// 503 before the client reads it. Nothing here waits on the client.
void refuseAtOnce(tcp::socket& socket) {
  static const std::string kRefusal = [] {
    StringResponse response;
    setPlainTextError(response, http::status::service_unavailable,
                      http::obsolete_reason(http::status::service_unavailable));
    response.keep_alive(false);
    response.prepare_payload();
    std::ostringstream text;
    text << response;
    return text.str();
  }();
  const int fd = socket.native_handle();
  char drained[4096];
  while (::recv(fd, drained, sizeof drained, MSG_DONTWAIT) > 0) {
  }
  [[maybe_unused]] const ssize_t sent =
      ::send(fd, kRefusal.data(), kRefusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace

// ---- Server --------------------------------------------------------------------------------

Server::Server(Handler handler, ServerOptions options)
    : state_(std::make_shared<State>(std::move(handler), std::move(options))) {}

Server::~Server() {
  close();
  for (auto& loop : state_->loops) loop->stop();
}

Status Server::listen(std::string_view address) {
  auto target = resolveListenAddress(state_->acceptIo, address);
  if (!target) return target.error();
  const std::string prefix = "listen tcp " + std::string(address) + ": ";

  tcp::acceptor& acceptor = state_->acceptor;
  error_code ec;
  tcp::endpoint endpoint = target.value().endpoint;
  if (target.value().everyAddress) {
    // One IPv6 socket that also takes IPv4 connections, where the host has IPv6 at all.
    acceptor.open(tcp::v6(), ec);
    if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
      error_code ignored;
      acceptor.close(ignored);
      endpoint = tcp::endpoint(asio::ip::address_v4::any(), endpoint.port());
    } else {
      endpoint = tcp::endpoint(asio::ip::address_v6::any(), endpoint.port());
    }
  }
  if (!acceptor.is_open()) acceptor.open(endpoint.protocol(), ec);
  if (ec) return Error(prefix + "socket: " + reasonOf(ec));
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return Error(prefix + "setsockopt: " + reasonOf(ec));
  acceptor.bind(endpoint, ec);
  if (ec) return Error(prefix + "bind: " + reasonOf(ec));
  acceptor.listen(tcp::acceptor::max_listen_connections, ec);
  if (ec) return Error(prefix + "listen: " + reasonOf(ec));
  state_->address = addressText(acceptor.local_endpoint(ec));
  MutexLock guard(state_->mutex);
  state_->startLoops();
  return Status();
}

uint16_t Server::port() const {
  error_code ec;
  const tcp::endpoint local = state_->acceptor.local_endpoint(ec);
  return ec ? 0 : local.port();
}

// Accepts on the acceptor's io_context, each connection dealt to the next event loop in turn.
// Its lock is let go at several points, one of them in a lambda, which the analysis cannot follow.
// The accept, its back-off and the limits in order, as one sequence.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
asio::awaitable<Status> acceptConnections(std::shared_ptr<Server::State> shared)
    NO_THREAD_SAFETY_ANALYSIS {
  Server::State& state = *shared;
  chr::milliseconds pause{0};
  for (;;) {
    EventLoop& loop = state.pickLoop();
    error_code ec;
    tcp::socket socket(loop.io());
    co_await state.acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    std::unique_lock lock(state.mutex);
    if (state.closing) co_return Error("http: Server closed");
    if (ec) {
      lock.unlock();
      const std::string text = "accept tcp " + state.address + ": accept: " + reasonOf(ec);
      if (!isTransient(ec)) co_return Error(text);
      pause = pause.count() == 0 ? kFirstAcceptPause : std::min(pause * 2, kLongestAcceptPause);
      log::print("http: Accept error: " + text + "; retrying in " + durationText(pause));
      state.acceptPause.expires_after(pause);
      co_await state.acceptPause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    pause = chr::milliseconds{0};
    const ServerOptions& options = state.options;
    const IpAddress peer = peerOf(socket);
    if (!options.allowed.empty() && !options.allowed.contains(peer)) {
      lock.unlock();
      state.notAllowedLog.print("http: closed a connection from " + sourceOf(peer) +
                                ", an address not allowed on " + state.address);
      continue;  // closed unread and unanswered as the socket goes
    }
    // A connection past a limit gets 503; those already open are served as usual.
    const auto refuse = [&] {
      if (state.refusing >= kLingeringRefusals) {
        refuseAtOnce(socket);
        return;
      }
      ++state.refusing;
      lock.unlock();
      asio::co_spawn(
          loop.io(),
          serveConnection(shared, loop, std::move(socket), peer, state.refusing, {}, true),
          asio::detached);
    };
    std::string source;
    if (options.maxConnectionsPerAddress > 0 && !options.uncapped.contains(peer)) {
      source = sourceOf(peer);
      const auto counted = state.bySource.find(source);
      if (counted != state.bySource.end() && counted->second >= options.maxConnectionsPerAddress) {
        state.sourceLimitLog.print("http: " + source + " has " +
                                   std::to_string(options.maxConnectionsPerAddress) +
                                   " connections open, the most one address may have; its new "
                                   "ones get 503 until some close");
        refuse();
        continue;
      }
    }
    if (state.open >= options.maxConnections) {
      state.connectionLimitLog.print(
          "http: " + std::to_string(options.maxConnections) +
          " connections are open, the most allowed; new ones get 503 until some close");
      refuse();
      continue;
    }
    ++state.open;
    if (!source.empty()) ++state.bySource[source];
    lock.unlock();
    asio::co_spawn(loop.io(),
                   serveConnection(shared, loop, std::move(socket), peer, state.open,
                                   std::move(source), false),
                   asio::detached);
  }
}

Status Server::serve() {
  State& state = *state_;
  {
    MutexLock guard(state.mutex);
    if (state.closing) return Error("http: Server closed");
  }
  Status status;
  std::exception_ptr failure;
  asio::co_spawn(state.acceptIo, acceptConnections(state_),
                 [&](std::exception_ptr thrown, Status ended) {
                   failure = std::move(thrown);
                   status = std::move(ended);
                 });
  state.acceptIo.restart();
  state.acceptIo.run();
  if (failure) std::rethrow_exception(failure);
  return status;
}

void Server::close() {
  State& state = *state_;
  MutexLock lock(state.mutex);
  if (!state.closing) {
    state.closing = true;
    // Shutting the acceptor down ends the accept in progress; its descriptor stays open until the
    // server goes. A pause before the next accept is cut short on the acceptor's thread.
    if (state.acceptor.is_open()) ::shutdown(state.acceptor.native_handle(), SHUT_RDWR);
    asio::post(state.acceptIo, [&state] { state.acceptPause.cancel(); });
    for (auto& loop : state.loops) {
      asio::post(loop->io(), [&loop = *loop] { loop.endAll(); });
    }
  }
  while (state.open != 0 || state.refusing != 0) state.mutex.wait(state.ended);
}

}  // namespace corvane::web
