#include "web/history_feed.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "common/clock.h"
#include "common/log.h"
#include "web/reply.h"
#include "web/status_api.h"

namespace corvane::web {

namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using boost::beast::error_code;

// A command is a prefix and a time text; anything much longer is not one. Larger messages are
// refused with close code 1009 before their payload is read.
constexpr std::size_t kMessageLimit = 64 * 1024;
constexpr std::size_t kWriteBufferBytes = 1024;
// How long a control frame (pong, close) may take to go out, and how long a closed connection
// waits for the client's last bytes.
constexpr std::chrono::milliseconds kControlTimeLimit{1000};

constexpr std::string_view kEarlierThan = "earlier than ";
constexpr std::string_view kLaterThan = "later than ";

// ---- The opening handshake -----------------------------------------------------------------

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Whether any of the request's `field` headers lists `token` among its comma-separated tokens.
bool hasToken(const Request& request, http::field field, std::string_view token) {
  auto [begin, end] = request.equal_range(field);
  for (auto it = begin; it != end; ++it) {
    std::string_view rest = it->value();
    while (true) {
      const auto comma = rest.find(',');
      if (equalsIgnoringCase(trimBlanks(rest.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

// A request without Origin passes; otherwise the Origin's host, with its port if it has one,
// must be the request's Host. An Origin that is not a URL fails.
bool sameOrigin(const Request& request) {
  const auto origin = request.find(http::field::origin);
  if (origin == request.end()) return true;
  const auto url = boost::urls::parse_uri_reference(origin->value());
  if (!url) return false;
  return equalsIgnoringCase(url->encoded_host_and_port(), request[http::field::host]);
}

bool isBase64Digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// The standard Base64 form of 16 bytes: 22 digits and "==".
bool isValidKey(std::string_view key) {
  return key.size() == 24 && std::all_of(key.begin(), key.begin() + 22, isBase64Digit) &&
         key.substr(22) == "==";
}

// ---- The connection under the WebSocket stream ---------------------------------------------

// Beast's websocket stream answers the handshake and picks close frames by its own rules, which
// are not the feed's. So the stream runs on this layer over the taken-over socket: while the
// stream accepts, what it writes is dropped (the feed has sent its own 101); while it reads, a
// close frame it writes is dropped (the feed sends the one its rules call for once the read has
// failed), and any other control frame (a pong) must go out within the control time limit.
class FeedSocket {
 public:
  enum class Phase { Accepting, Reading, Writing };
  using executor_type = tcp::socket::executor_type;

  explicit FeedSocket(tcp::socket socket) : socket_(std::move(socket)) {}

  executor_type get_executor() { return socket_.get_executor(); }
  tcp::socket& socket() { return socket_; }
  void setPhase(Phase phase) { phase_ = phase; }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    return socket_.read_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    return socket_.read_some(buffers);
  }

  // Each call during a read is one whole frame, since it writes all or fails.
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, error_code& ec) {
    const std::size_t size = net::buffer_size(buffers);
    ec = {};
    if (phase_ == Phase::Writing) return socket_.write_some(buffers, ec);
    if (phase_ == Phase::Accepting || isCloseFrame(buffers)) return size;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      ec = sendWithin(*it);
      if (ec) return 0;
    }
    return size;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    error_code ec;
    const std::size_t written = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return written;
  }

  // Sends `bytes` whole within the control time limit.
  error_code sendWithin(net::const_buffer bytes);

 private:
  template <class Buffers>
  static bool isCloseFrame(const Buffers& buffers) {
    unsigned char first = 0;
    net::buffer_copy(net::buffer(&first, 1), buffers);
    return (first & 0x0f) == 0x8;
  }

  tcp::socket socket_;
  Phase phase_ = Phase::Accepting;
};

error_code FeedSocket::sendWithin(net::const_buffer bytes) {
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + kControlTimeLimit;
  const int fd = socket_.native_handle();
  const auto* data = static_cast<const char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t sent = ::send(fd, data, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      data += sent;
      left -= static_cast<std::size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {errno, boost::system::system_category()};
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    pollfd writable{fd, POLLOUT, 0};
    if (remaining.count() <= 0 || ::poll(&writable, 1, static_cast<int>(remaining.count())) == 0) {
      return net::error::timed_out;
    }
  }
  return {};
}

// Called by the stream once it has failed. The feed still has a close frame to send, so the
// socket is left as it is.
void teardown(boost::beast::role_type, FeedSocket&, error_code& ec) { ec = {}; }

using FeedStream = websocket::stream<FeedSocket, false>;

// ---- The end of a connection ---------------------------------------------------------------

bool isAllowedCloseCode(uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) ||
         (code >= 3000 && code <= 4999);
}

// A server close frame: unmasked, the code (when there is one) and the text, cut to the 125 bytes
// a control frame may carry.
std::string closeFrame(std::optional<uint16_t> code, std::string_view text = {}) {
  std::string payload;
  if (code) {
    payload.push_back(static_cast<char>(*code >> 8));
    payload.push_back(static_cast<char>(*code & 0xff));
    payload.append(text.substr(0, 123));
  }
  std::string frame{'\x88', static_cast<char>(payload.size())};
  return frame + payload;
}

// How a failed read ends the connection: the error for the log line, and the close frame the
// client gets, if any.
struct ReadFailure {
  std::string error;
  std::optional<std::string> frame;
};

ReadFailure describeReadFailure(const error_code& ec, const websocket::close_reason& received) {
  if (ec == websocket::error::closed) {
    if (received.code == websocket::close_code::none) {
      return {"the client closed the connection without a close code", closeFrame(std::nullopt)};
    }
    const std::string code = std::to_string(received.code);
    if (!isAllowedCloseCode(received.code)) {
      return {"the client closed the connection with the invalid close code " + code,
              closeFrame(websocket::close_code::protocol_error, "invalid close code " + code)};
    }
    return {"the client closed the connection with close code " + code, closeFrame(received.code)};
  }
  if (ec == websocket::error::message_too_big) {
    const std::string text = "message larger than " + std::to_string(kMessageLimit) + " bytes";
    return {text, closeFrame(websocket::close_code::too_big, text)};
  }
  // Text frames must hold UTF-8 (RFC 6455, section 8.1).
  if (ec == websocket::error::bad_frame_payload) {
    return {ec.message(), closeFrame(websocket::close_code::bad_payload, ec.message())};
  }
  if (ec == websocket::condition::protocol_violation) {
    return {ec.message(), closeFrame(websocket::close_code::protocol_error, ec.message())};
  }
  return {ec.message(), std::nullopt};
}

// Sends the close frame, then lets the client's last bytes drain for a moment before the socket
// closes: closing with unread bytes would reset the connection, and the client could lose the
// close frame.
void closeWith(FeedSocket& socket, const std::string& frame) {
  if (socket.sendWithin(net::buffer(frame))) return;
  error_code ignored;
  socket.socket().shutdown(tcp::socket::shutdown_send, ignored);
  const int fd = socket.socket().native_handle();
  const auto deadline = std::chrono::steady_clock::now() + kControlTimeLimit;
  std::array<char, 4096> sink;
  while (true) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (remaining.count() <= 0 || ::poll(&readable, 1, static_cast<int>(remaining.count())) <= 0) {
      return;
    }
    if (::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT) <= 0) return;
  }
}

// ---- Commands ------------------------------------------------------------------------------

using Read = Status (*)(monitor::Database&, const clock::ZonedTime&, const monitor::RowSink&);

Status readEarlier(monitor::Database& db, const clock::ZonedTime& t,
                   const monitor::RowSink& onRow) {
  const Result<std::vector<monitor::ServerData>> list = monitor::getEarlierData(db, t);
  if (!list) return list.error();
  for (const monitor::ServerData& sample : list.value()) onRow(sample);
  return std::nullopt;
}

// The read a message asks for and the time text after its prefix, or nothing for a message that
// is no command.
std::optional<std::pair<Read, std::string_view>> parseCommand(std::string_view message) {
  if (message.starts_with(kEarlierThan)) {
    return std::pair{&readEarlier, message.substr(kEarlierThan.size())};
  }
  if (message.starts_with(kLaterThan)) {
    // No limit here, so the rows go into the reply as they are stepped.
    return std::pair{Read{monitor::getLaterData}, message.substr(kLaterThan.size())};
  }
  return std::nullopt;
}

void serveCommands(FeedStream& ws, monitor::Database& db) {
  boost::beast::flat_buffer message;
  while (true) {
    message.clear();
    error_code ec;
    ws.next_layer().setPhase(FeedSocket::Phase::Reading);
    ws.read(message, ec);
    if (ec) {
      const ReadFailure failure = describeReadFailure(ec, ws.reason());
      log::println("Error reading message:", failure.error);
      if (failure.frame) closeWith(ws.next_layer(), *failure.frame);
      return;
    }
    const auto data = message.cdata();
    const std::optional<std::vector<std::string>> reply =
        answerCommandInBlocks(db, {static_cast<const char*>(data.data()), data.size()});
    if (!reply) continue;
    // One frame, its length that of all blocks, sent in one gathered write.
    std::vector<net::const_buffer> blocks;
    blocks.reserve(reply->size());
    for (const std::string& block : *reply) blocks.push_back(net::buffer(block));
    ws.next_layer().setPhase(FeedSocket::Phase::Writing);
    ws.text(true);
    ws.write(blocks, ec);
    if (ec) {
      log::println("Error writing message:", ec.message());
      return;
    }
  }
}

// Refuses a handshake: a plain-text error reply with the status's reason phrase, and the version
// this server speaks.
void refuse(ResponseWriter& writer, http::status status) {
  StringResponse response;
  response.set("Sec-Websocket-Version", "13");
  setPlainTextError(response, status, http::obsolete_reason(status));
  writer.write(response);
}

}  // namespace

std::optional<HandshakeRefusal> checkHandshake(const Request& request) {
  if (!hasToken(request, http::field::connection, "upgrade")) {
    return HandshakeRefusal{http::status::bad_request,
                            "the Connection header has no \"upgrade\" token"};
  }
  if (!hasToken(request, http::field::upgrade, "websocket")) {
    return HandshakeRefusal{http::status::bad_request,
                            "the Upgrade header has no \"websocket\" token"};
  }
  if (request.method() != http::verb::get) {
    return HandshakeRefusal{http::status::method_not_allowed, "the request method is not GET"};
  }
  if (!hasToken(request, http::field::sec_websocket_version, "13")) {
    return HandshakeRefusal{http::status::bad_request,
                            "the Sec-WebSocket-Version header has no \"13\" token"};
  }
  if (!sameOrigin(request)) {
    return HandshakeRefusal{http::status::forbidden,
                            "the Origin header does not name the requested host"};
  }
  if (!isValidKey(request[http::field::sec_websocket_key])) {
    return HandshakeRefusal{http::status::bad_request,
                            "the Sec-WebSocket-Key header is not the Base64 form of 16 bytes"};
  }
  return std::nullopt;
}

std::string acceptKey(std::string_view key) {
  const std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), digest.data(), digest.size());
  return {reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length)};
}

std::optional<std::vector<std::string>> answerCommandInBlocks(monitor::Database& db,
                                                              std::string_view message) {
  const auto command = parseCommand(message);
  if (!command) {
    log::print("Received unknown command " + std::string(message));
    return std::nullopt;
  }
  // Plain names rather than a structured binding: the lambda below captures `read`, which
  // clang before 16 refuses for a binding.
  const Read read = command->first;
  const std::string_view timeText = command->second;
  const Result<clock::ZonedTime> time = clock::parseQueryTimeText(timeText);
  if (!time) {
    log::println("Error parsing time:", time.error());
    return std::nullopt;
  }
  Status readFailure;
  json::Writer out;
  writeEnvelope(out, [&](json::Writer& payload) {
    ResponseData data(payload);
    readFailure = read(db, time.value(), [&data](const monitor::ServerData& s) { data.add(s); });
    data.finish();
  });
  if (readFailure) {
    log::println("Error getting data from database:", *readFailure);
    return std::nullopt;
  }
  Result<std::vector<std::string>> reply = out.finishInBlocks();
  if (!reply) {
    log::println("Error marshaling response:", reply.error());
    return std::nullopt;
  }
  return std::move(reply).value();
}

WebSocketHandler::WebSocketHandler(std::string databasePath)
    : databasePath_(std::move(databasePath)) {}

void WebSocketHandler::operator()(ResponseWriter& writer, const Request& request) const {
  // The handle outlives the stream: the network connection closes first.
  Result<monitor::Database> localDB = monitor::Database::open(databasePath_);
  Status unusable = localDB ? localDB.value().ping() : Status(localDB.error());
  if (unusable) {
    log::println(*unusable);
    refuse(writer, http::status::internal_server_error);
    return;
  }
  if (const auto refusal = checkHandshake(request)) {
    log::println("Error upgrading to WebSocket:", refusal->reason);
    refuse(writer, refusal->status);
    return;
  }
  ResponseWriter::Taken taken = writer.take();
  if (taken.buffer.size() != 0) {
    log::println("Error upgrading to WebSocket:",
                 "the client sent data before the handshake was answered");
    return;
  }
  const std::string switching =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      acceptKey(request[http::field::sec_websocket_key]) + "\r\n\r\n";
  error_code ec;
  net::write(taken.socket, net::buffer(switching), ec);
  if (ec) {
    log::println("Error upgrading to WebSocket:", ec.message());
    return;
  }

  FeedStream ws(std::move(taken.socket));
  ws.read_message_max(kMessageLimit);
  ws.write_buffer_bytes(kWriteBufferBytes);
  ws.auto_fragment(false);
  // The checks above have passed and the 101 is out; the stream only has to be opened. It is
  // handed a request its own checks accept, and what it would answer is dropped.
  Request upgrade{http::verb::get, "/ws", 11};
  upgrade.set(http::field::host, "corvane");
  upgrade.set(http::field::connection, "upgrade");
  upgrade.set(http::field::upgrade, "websocket");
  upgrade.set(http::field::sec_websocket_version, "13");
  upgrade.set(http::field::sec_websocket_key, request[http::field::sec_websocket_key]);
  ws.accept(upgrade, ec);
  if (ec) {
    log::println("Error upgrading to WebSocket:", ec.message());
    return;
  }
  serveCommands(ws, localDB.value());
}

}  // namespace corvane::web
