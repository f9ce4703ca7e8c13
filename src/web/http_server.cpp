#include "web/http_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "web/http_dates.h"
#include "web/reply.h"
#include "web/router.h"

namespace corvane::web {

namespace beast = boost::beast;
namespace asio = boost::asio;
namespace chr = std::chrono;
using beast::error_code;

namespace {

constexpr uint32_t kHeaderLimit = 1 << 20;
constexpr size_t kBodyPiece = 64 * 1024;
constexpr chr::milliseconds kFirstAcceptPause{5};
constexpr chr::milliseconds kLongestAcceptPause{1000};
// How long a closing connection waits for the client to stop sending, so that unread request
// bytes do not turn the close into a reset that destroys the answer before the client reads it.
constexpr chr::milliseconds kLingerTime{500};
constexpr size_t kLingerBytes = 256 * 1024;

// The system's reason for a failure, in the lower-case form error texts use mid-sentence.
std::string reasonOf(const error_code& ec) {
  std::string text = ec.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string addressText(const tcp::endpoint& endpoint) {
  asio::ip::address ip = endpoint.address();
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
  }
  const std::string host = ip.to_string();
  const std::string port = std::to_string(endpoint.port());
  return ip.is_v6() ? "[" + host + "]:" + port : host + ":" + port;
}

// A pause written as a number and unit: 5ms, 640ms, 1s.
std::string durationText(chr::milliseconds pause) {
  if (pause.count() % 1000 == 0) return std::to_string(pause.count() / 1000) + "s";
  return std::to_string(pause.count()) + "ms";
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

// Where to listen, once the address text is read: the endpoint, and whether it is the
// unspecified address that should serve both families.
struct ListenTarget {
  tcp::endpoint endpoint;
  bool everyAddress = false;
};

Result<ListenTarget> resolveListenAddress(asio::io_context& io, std::string_view address) {
  const std::string prefix = "listen tcp: address " + std::string(address) + ": ";
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Error(prefix + "missing port in address");
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return Error(prefix + "missing ']' in address");
    host = host.substr(1, host.size() - 2);
    if (host.find_first_of("[]") != std::string_view::npos) {
      return Error(prefix + "unexpected '[' in address");
    }
  } else if (host.find(':') != std::string_view::npos) {
    return Error(prefix + "too many colons in address");
  } else if (host.find_first_of("[]") != std::string_view::npos) {
    return Error(prefix + "unexpected '[' in address");
  }

  unsigned long portNumber = 0;
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (portNumber = std::stoul(std::string(port))) > 65535) {
    return Error(prefix + "invalid port");
  }
  const auto portValue = static_cast<uint16_t>(portNumber);

  if (host.empty()) return ListenTarget{{asio::ip::address_v6::any(), portValue}, true};
  error_code ec;
  const asio::ip::address ip = asio::ip::make_address(std::string(host), ec);
  if (!ec) return ListenTarget{{ip, portValue}, ip.is_unspecified()};

  tcp::resolver resolver(io);
  const auto results =
      resolver.resolve(std::string(host), std::string(port),
                       tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    return Error("listen tcp: lookup " + std::string(host) + ": " +
                 (ec ? reasonOf(ec) : std::string("no such host")));
  }
  // Like the host's own tools, prefer an IPv4 address when the name has both.
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) return ListenTarget{entry.endpoint(), false};
  }
  return ListenTarget{results.begin()->endpoint(), false};
}

}  // namespace

struct Server::State {
  explicit State(Handler h) : handler(std::move(h)) {}

  Handler handler;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::string address;  // where the acceptor listens, for error texts

  std::mutex mutex;
  std::condition_variable idle;
  bool closing = false;
  std::set<int> openSockets;  // connections still owned by the server, by descriptor
  size_t running = 0;         // connection threads not yet ended

  void forget(int fd) {
    std::lock_guard guard(mutex);
    openSockets.erase(fd);
  }
  void ended() {
    std::lock_guard guard(mutex);
    --running;
    idle.notify_all();
  }
};

// One accepted connection, served on its own thread: its requests one at a time.
class Connection {
 public:
  Connection(Server::State& state, tcp::socket socket)
      : state_(state),
        socket_(std::move(socket)),
        fd_(socket_.native_handle()),
        remoteAddress_(remoteAddressOf(socket_)) {}

  ~Connection() {
    release();
    error_code ignored;
    socket_.close(ignored);
  }

  void run() {
    if (serveRequests()) lingeringClose();
  }

  // The server lets go of the socket: a handler took it over, or the connection is ending.
  void release() {
    if (fd_ < 0) return;
    state_.forget(fd_);
    fd_ = -1;
  }

 private:
  // Serves requests until the connection ends. Gives true when the server chose to end it and
  // should close gently; false when the client is gone, the socket was taken or a handler failed.
  bool serveRequests() {
    beast::flat_buffer buffer;
    std::unique_ptr<char[]> piece;  // for request bodies, made at the first one
    for (;;) {
      http::request_parser<http::buffer_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(boost::none);
      error_code ec;
      ec = guarded([&](error_code& e) { http::read_header(socket_, buffer, parser, e); });
      if (ec) return refuseMalformed(buffer, ec);

      const auto& incoming = parser.get();
      if (!parser.is_done() && incoming.version() >= 11 &&
          beast::iequals(incoming[http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::write(socket_, asio::buffer(kContinue), ec);
        if (ec) return false;
      }
      // The body is read in pieces and dropped: no handler uses it, and none of it is kept.
      while (!parser.is_done()) {
        if (!piece) piece = std::make_unique_for_overwrite<char[]>(kBodyPiece);
        parser.get().body().data = piece.get();
        parser.get().body().size = kBodyPiece;
        ec = guarded([&](error_code& e) { http::read(socket_, buffer, parser, e); });
        if (ec == http::error::need_buffer) ec = {};
        if (ec) return refuseMalformed(buffer, ec);
      }
      // The parser is done with the header, so it moves out rather than being copied field by
      // field.
      const Request request(std::move(parser.get().base()));

      ResponseWriter writer(socket_, buffer, request, remoteAddress_);
      writer.connection_ = this;
      try {
        state_.handler(writer, request);
      } catch (const std::exception& e) {
        log::print("http: handler failed serving " + writer.remoteAddress() + ": " + e.what());
        return false;
      } catch (...) {
        log::print("http: handler failed serving " + writer.remoteAddress() +
                   ": unknown exception");
        return false;
      }
      if (!writer.answered()) {
        http::response<http::empty_body> empty{http::status::ok, request.version()};
        writer.write(empty);
      }
      if (!writer.keepOpen_) return fd_ >= 0;
    }
  }

  // Runs one read of the parser. The parser's header store holds no field name or value above
  // 64 KiB and throws on one: that header is refused as too large.
  template <class Read>
  static error_code guarded(Read read) {
    error_code ec;
    try {
      read(ec);
    } catch (const std::length_error&) {
      ec = http::error::header_limit;
    }
    return ec;
  }

  // A read that failed: a request that is not valid HTTP gets an error status; a client that
  // went away gets nothing.
  bool refuseMalformed(beast::flat_buffer& buffer, const error_code& ec) {
    if (ec.category() != http::make_error_code(http::error::bad_target).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message) {
      return false;
    }
    return refuse(buffer, ec == http::error::header_limit
                              ? http::status::request_header_fields_too_large
                              : http::status::bad_request);
  }

  bool refuse(beast::flat_buffer& buffer, http::status status) {
    Request fallback{http::verb::get, "/", 11};
    fallback.keep_alive(false);
    ResponseWriter writer(socket_, buffer, fallback, remoteAddress_);
    StringResponse response;
    setPlainTextError(response, status, http::obsolete_reason(status));
    response.keep_alive(false);
    return writer.write(response);
  }

  // Ends the connection from this side: the answer is out, so stop sending, then read and drop
  // what the client still sends for a short while before the socket closes.
  void lingeringClose() {
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return;
    const auto deadline = chr::steady_clock::now() + kLingerTime;
    char scratch[4096];
    size_t drained = 0;
    while (drained < kLingerBytes) {
      const auto left = chr::duration_cast<chr::milliseconds>(deadline - chr::steady_clock::now());
      pollfd p{socket_.native_handle(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
      const ssize_t n = ::recv(socket_.native_handle(), scratch, sizeof scratch, MSG_DONTWAIT);
      if (n <= 0) return;
      drained += static_cast<size_t>(n);
    }
  }

  // The peer stays the same for the connection's life, so it is asked for once.
  static std::string remoteAddressOf(const tcp::socket& socket) {
    error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    return ec ? "unknown" : addressText(remote);
  }

  Server::State& state_;
  tcp::socket socket_;
  int fd_;
  const std::string remoteAddress_;
};

ResponseWriter::ResponseWriter(tcp::socket& socket, beast::flat_buffer& buffer,
                               const Request& request, const std::string& remoteAddress)
    : socket_(socket),
      buffer_(buffer),
      request_(request),
      headOnly_(request.method() == http::verb::head),
      remoteAddress_(remoteAddress) {}

bool ResponseWriter::prepareHeader(http::response_header<>& header) {
  bool saysClose = false;
  for (const auto& token : http::token_list{header[http::field::connection]}) {
    if (beast::iequals(token, "close")) saysClose = true;
  }
  header.version(request_.version());
  if (header.find(http::field::date) == header.end()) header.set(http::field::date, httpDateNow());
  return !saysClose && request_.keep_alive();
}

bool ResponseWriter::writeDirect(http::serializer<false, FileBody>& serializer,
                                 const FileBody::value_type& body, error_code& ec) {
  if (!FileBody::sendsDirect(body)) return false;
  // MSG_MORE holds the header back until the file's bytes join it, so a small answer still
  // leaves in one segment; an empty body has no bytes to wait for.
  const int flags = FileBody::size(body) > 0 ? MSG_MORE : 0;
  serializer.split(true);
  while (!ec && !serializer.is_header_done()) {
    serializer.next(ec, [&](error_code& e, const auto& buffers) {
      serializer.consume(socket_.send(buffers, flags, e));
    });
  }
  if (!ec) ec = FileBody::sendTo(socket_.native_handle(), body);
  return true;
}

bool ResponseWriter::finish(bool keepAlive, const error_code& ec) {
  answered_ = true;
  keepOpen_ = keepAlive && !ec;
  return !ec;
}

ResponseWriter::Taken ResponseWriter::take() {
  if (connection_ != nullptr) connection_->release();
  answered_ = true;
  keepOpen_ = false;
  return Taken{std::move(socket_), std::move(buffer_)};
}

Server::Server(Handler handler) : state_(std::make_shared<State>(std::move(handler))) {}

Server::~Server() { close(); }

Status Server::listen(std::string_view address) {
  auto target = resolveListenAddress(state_->io, address);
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
  return std::nullopt;
}

uint16_t Server::port() const {
  error_code ec;
  const tcp::endpoint local = state_->acceptor.local_endpoint(ec);
  return ec ? 0 : local.port();
}

Status Server::serve() {
  State& state = *state_;
  chr::milliseconds pause{0};
  for (;;) {
    tcp::socket socket(state.io);
    error_code ec;
    state.acceptor.accept(socket, ec);
    std::unique_lock lock(state.mutex);
    if (state.closing) return Error("http: Server closed");
    if (ec) {
      lock.unlock();
      const std::string text = "accept tcp " + state.address + ": accept: " + reasonOf(ec);
      if (!isTransient(ec)) return Error(text);
      pause = pause.count() == 0 ? kFirstAcceptPause : std::min(pause * 2, kLongestAcceptPause);
      log::print("http: Accept error: " + text + "; retrying in " + durationText(pause));
      std::this_thread::sleep_for(pause);
      continue;
    }
    pause = chr::milliseconds{0};
    const int fd = socket.native_handle();
    state.openSockets.insert(fd);
    ++state.running;
    lock.unlock();
    try {
      std::thread([state = state_, socket = std::move(socket)]() mutable {
        try {
          Connection(*state, std::move(socket)).run();
        } catch (const std::exception& e) {  // such as memory running out: only this one ends
          log::print(std::string("http: connection ended: ") + e.what());
        }
        state->ended();
      }).detach();
    } catch (const std::system_error& e) {
      // The closure, and with it the socket, is gone: the client sees its connection close.
      log::print("http: Cannot start a connection thread: " + std::string(e.what()));
      state.forget(fd);
      state.ended();
    }
  }
}

void Server::close() {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  if (!state.closing) {
    state.closing = true;
    // Shutting a socket down wakes a thread blocked on it; the descriptors stay open, and each
    // is closed by its owner.
    if (state.acceptor.is_open()) ::shutdown(state.acceptor.native_handle(), SHUT_RDWR);
    for (const int fd : state.openSockets) ::shutdown(fd, SHUT_RDWR);
  }
  state.idle.wait(lock, [&] { return state.running == 0; });
}

Status ListenAndServe(std::string_view address, const Router& router) {
  Server server(
      [&router](ResponseWriter& writer, const Request& request) { router.serve(writer, request); });
  if (Status failed = server.listen(address)) return failed;
  return server.serve();
}

}  // namespace corvane::web
