#include "web/history_feed.h"

#include <algorithm>
#include <array>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <boost/url/parse.hpp>
#include <cstdint>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/log.h"
#include "common/log_text.h"
#include "common/trim.h"
#include "web/counters.h"
#include "web/limit_log.h"
#include "web/reply.h"
#include "web/status_api.h"
#include "web/websocket.h"

namespace corvane::web {

namespace {

namespace chr = std::chrono;
using Clock = Link::Clock;

// A command is a prefix and a time text; anything much longer is not one. Larger messages are
// refused with close code 1009 before their payload is read.
constexpr std::size_t kMessageLimit = 64 * 1024;
// How long a control frame (pong, close) may take to go out, and how long a closed connection
// waits for the client's last bytes.
constexpr chr::milliseconds kControlTimeLimit{1000};
// Samples per fragment of a "later than" reply: about 1 MiB of JSON, whatever the range.
constexpr size_t kRowsPerFragment = 12'000;

// Lines with a client's bytes that one connection may have written in a second, of each kind.
constexpr size_t kClientLinesPerSecond = 10;

constexpr std::string_view kEarlierThan = "earlier than ";
constexpr std::string_view kLaterThan = "later than ";
constexpr std::string_view kRange = "range ";
constexpr std::string_view kPlayers = "players ";
constexpr std::string_view kPlayer = "player ";

// ---- The opening handshake -----------------------------------------------------------------

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// Whether any of the request's `field` headers lists `token` among its comma-separated tokens.
bool hasToken(const Request& request, http::field field, std::string_view token) {
  auto [begin, end] = request.equal_range(field);
  for (auto it = begin; it != end; ++it) {
    std::string_view rest = it->value();
    while (true) {
      const auto comma = rest.find(',');
      if (equalsIgnoringCase(trimmed(rest.substr(0, comma)), token)) return true;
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

// Refuses a handshake: a plain-text error reply with the status's reason phrase, and the version
// this server speaks.
void refuse(ResponseWriter& writer, http::status status) {
  StringResponse response;
  response.set("Sec-Websocket-Version", "13");
  setPlainTextError(response, status, http::obsolete_reason(status));
  writer.write(response);
}

// ---- One connection ------------------------------------------------------------------------

std::string_view textOf(const boost::beast::flat_buffer& buffer) {
  const auto data = buffer.cdata();
  return {static_cast<const char*>(data.data()), data.size()};
}

// Why a write failed, for the log: a client that stopped reading is named as such.
std::string writeFailure(const error_code& ec, chr::milliseconds limit) {
  if (ec != asio::error::timed_out) return ec.message();
  return "the client took no byte of the message for " + durationText(limit);
}

class FeedSession {
 public:
  FeedSession(Link& link, HistoryReader& history, const FeedOptions& options)
      : link_(link), history_(history), options_(options), reader_(kMessageLimit) {}

  asio::awaitable<void> run() {
    nextPing_ = Clock::now() + options_.pingInterval;
    for (;;) {
      std::string_view pending = textOf(link_.buffer());
      const size_t before = pending.size();
      std::optional<ws::Event> event = reader_.next(pending);
      link_.buffer().consume(before - pending.size());
      if (!event) {
        if (!co_await waitForBytes()) break;
        continue;
      }
      if (!co_await handle(std::move(*event))) break;
    }
    unknownCommands_.flush("Received unknown command, from " + link_.remoteAddress());
    refusedTimes_.flush("Error parsing time, from " + link_.remoteAddress());
    refusedRanges_.flush("Error parsing range, from " + link_.remoteAddress());
  }

 private:
  // Reads more of the client's bytes; meanwhile sends the pings that fall due and ends the
  // connection when a pong is overdue. False when the connection is to end.
  asio::awaitable<bool> waitForBytes() {
    for (;;) {
      const Clock::time_point deadline = pongDue_ ? std::min(nextPing_, *pongDue_) : nextPing_;
      const error_code ec = co_await link_.readSome(deadline);
      if (!ec) co_return true;
      if (ec != asio::error::timed_out) {
        log::println("Error reading message:", ec.message());
        co_return false;
      }
      const Clock::time_point now = Clock::now();
      if (pongDue_ && now >= *pongDue_) {
        const std::string reason =
            "no pong came within " + durationText(options_.pongTimeout) + " of a ping";
        log::println("Error reading message:", reason);
        co_await closeWith(ws::closeFrame(ws::kGoingAway, reason));
        co_return false;
      }
      if (now >= nextPing_) {
        const std::string ping = ws::frameHeader(ws::Opcode::Ping, true, 0);
        if (const error_code failed = co_await send(ping, link_.options().writeTimeout)) {
          log::println("Error writing message:",
                       writeFailure(failed, link_.options().writeTimeout));
          co_return false;
        }
        if (!pongDue_) pongDue_ = now + options_.pongTimeout;
        nextPing_ = now + options_.pingInterval;
      }
    }
  }

  // Answers one event. False when the connection is to end.
  asio::awaitable<bool> handle(ws::Event event) {
    if (auto* fault = std::get_if<ws::Fault>(&event)) {
      log::println("Error reading message:", fault->reason);
      co_await closeWith(ws::closeFrame(fault->code, fault->reason));
      co_return false;
    }
    if (auto* close = std::get_if<ws::Close>(&event)) {
      log::println("Error reading message:",
                   close->code ? "the client closed the connection with close code " +
                                     std::to_string(*close->code)
                               : std::string("the client closed the connection without a close "
                                             "code"));
      co_await closeWith(ws::closeFrame(close->code));
      co_return false;
    }
    if (auto* ping = std::get_if<ws::Ping>(&event)) {
      const std::string pong =
          ws::frameHeader(ws::Opcode::Pong, true, ping->payload.size()) + ping->payload;
      if (const error_code failed = co_await send(pong, kControlTimeLimit)) {
        log::println("Error reading message:", writeFailure(failed, kControlTimeLimit));
        co_return false;
      }
      co_return true;
    }
    if (std::holds_alternative<ws::Pong>(event)) {
      pongDue_.reset();
      co_return true;
    }
    co_return co_await answer(std::get<ws::Message>(event).payload);
  }

  // Answers a command; a message that is none, or names no time, gets a log line and no reply.
  asio::awaitable<bool> answer(std::string_view message) {
    if (message.starts_with(kRange)) co_return co_await answerRange(message.substr(kRange.size()));
    if (message.starts_with(kPlayers)) {
      co_return co_await answerPlayers(message.substr(kPlayers.size()), false);
    }
    if (message.starts_with(kPlayer)) {
      co_return co_await answerPlayers(message.substr(kPlayer.size()), true);
    }
    const bool earlier = message.starts_with(kEarlierThan);
    if (!earlier && !message.starts_with(kLaterThan)) {
      unknownCommands_.print("Received unknown command " + clientBytes(message));
      co_return true;
    }
    const Result<clock::ZonedTime> time = clock::parseQueryTimeText(
        message.substr(earlier ? kEarlierThan.size() : kLaterThan.size()));
    if (!time) {
      refusedTimes_.print("Error parsing time: " + time.error().text());
      co_return true;
    }
    if (earlier) co_return co_await answerEarlier(time.value());
    co_return co_await answerLater(time.value());
  }

  // `text` cut at single blanks into at most `most` words, the last holding the rest.
  static std::vector<std::string_view> splitAtBlanks(std::string_view text, size_t most) {
    std::vector<std::string_view> words;
    while (words.size() + 1 < most) {
      const size_t blank = text.find(' ');
      if (blank == std::string_view::npos) break;
      words.push_back(text.substr(0, blank));
      text.remove_prefix(blank + 1);
    }
    words.push_back(text);
    return words;
  }

  // The query time text of words i and i + 1.
  static std::string_view timeWords(const std::vector<std::string_view>& words, size_t i) {
    return {words[i].data(), static_cast<size_t>(words[i + 1].end() - words[i].begin())};
  }

  // "range FROM TO POINTS": five words, FROM and TO query time texts of two words each.
  asio::awaitable<bool> answerRange(std::string_view arguments) {
    const std::vector<std::string_view> words = splitAtBlanks(arguments, 6);
    Result<monitor::RangePlan> plan =
        Error("a range is FROM TO POINTS, not " + clientBytes(arguments));
    if (words.size() == 5) plan = parseRange(timeWords(words, 0), timeWords(words, 2), words[4]);
    if (!plan) {
      refusedRanges_.print("Error parsing range: " + plan.error().text());
      co_return true;
    }
    const Result<monitor::RangeData> range = co_await history_.range(plan.value());
    if (!range) co_return co_await failRead(range.error());
    co_return co_await sendReply(
        [&range](json::Writer& out) { monitor::writeJson(out, range.value()); });
  }

  // "players FROM TO", and "player FROM TO NAME" with everything after TO as the name.
  asio::awaitable<bool> answerPlayers(std::string_view arguments, bool one) {
    const std::vector<std::string_view> words = splitAtBlanks(arguments, 5);
    Result<monitor::PlayersRange> range =
        Error(std::string(one ? "a player read is FROM TO NAME, not "
                              : "a players read is FROM TO, not ") +
              clientBytes(arguments));
    if (words.size() == (one ? 5u : 4u) && !words.back().empty()) {
      range = parsePlayersRange(timeWords(words, 0), timeWords(words, 2));
    }
    if (!range) {
      refusedRanges_.print("Error parsing range: " + range.error().text());
      co_return true;
    }
    if (!one) {
      const Result<monitor::PlayersReport> report = co_await history_.players(range.value());
      if (!report) co_return co_await failRead(report.error());
      co_return co_await sendReply(
          [&report](json::Writer& out) { monitor::writeJson(out, report.value()); });
    }
    const Result<std::optional<monitor::PlayerReport>> report =
        co_await history_.player(std::string(words.back()), range.value());
    if (!report) co_return co_await failRead(report.error());
    co_return co_await sendReply([&report](json::Writer& out) {
      if (report.value()) {
        monitor::writeJson(out, *report.value());
      } else {
        out.null();
      }
    });
  }

  asio::awaitable<bool> answerEarlier(const clock::ZonedTime& time) {
    const Result<std::vector<monitor::ServerData>> list = co_await history_.earlier(time);
    if (!list) co_return co_await failRead(list.error());
    co_return co_await sendReply([&list](json::Writer& payload) {
      ResponseData data(payload);
      for (const monitor::ServerData& sample : list.value()) data.add(sample);
      data.finish();
    });
  }

  // One reply in one frame: the envelope around what `writeData` writes.
  asio::awaitable<bool> sendReply(const std::function<void(json::Writer&)>& writeData) {
    json::Writer out;
    writeEnvelope(out, writeData);
    Result<std::string> reply = out.finish();
    if (!reply) {
      log::println("Error marshaling response:", reply.error());
      co_return true;
    }
    std::vector<std::string> blocks(1, std::move(reply).value());
    co_return co_await sendFragment(ws::Opcode::Text, true, std::move(blocks));
  }

  // Every sample after `time`, sent as one message in fragments of about 1 MiB as they are
  // read, so that the reply's memory does not grow with its size. A failure once a fragment is
  // out cannot take the message back: the connection then ends.
  asio::awaitable<bool> answerLater(const clock::ZonedTime& time) {
    HistoryReader::LaterCursor cursor{clock::storageTimeText(time)};
    json::Writer out;
    beginEnvelope(out);
    ResponseData data(out);
    bool started = false;
    while (true) {
      if (const Status failed = co_await history_.later(cursor, data, kRowsPerFragment)) {
        co_return co_await failRead(*failed);
      }
      if (cursor.done) {
        data.finish();
        endEnvelope(out);
      }
      Result<std::vector<std::string>> piece =
          cursor.done ? out.finishInBlocks() : out.takeBlocks();
      if (!piece) {
        log::println("Error marshaling response:", piece.error());
        if (!started) co_return true;
        co_await closeWith(ws::closeFrame(ws::kInternalError, "the reply could not be written"));
        co_return false;
      }
      const ws::Opcode opcode = started ? ws::Opcode::Continuation : ws::Opcode::Text;
      started = true;
      if (!co_await sendFragment(opcode, cursor.done, std::move(piece).value())) co_return false;
      if (cursor.done) co_return true;
    }
  }

  // A read of the history that failed: the client would otherwise wait for a reply for ever.
  asio::awaitable<bool> failRead(const Error& error) {
    log::println("Error getting data from database:", error);
    co_await closeWith(ws::closeFrame(ws::kInternalError, "the history could not be read"));
    co_return false;
  }

  // One frame of `blocks`, sent in one gathered write.
  asio::awaitable<bool> sendFragment(ws::Opcode opcode, bool final,
                                     std::vector<std::string> blocks) {
    size_t length = 0;
    for (const std::string& block : blocks) length += block.size();
    const std::string header = ws::frameHeader(opcode, final, length);
    std::vector<asio::const_buffer> buffers{asio::buffer(header)};
    for (const std::string& block : blocks) buffers.push_back(asio::buffer(block));
    const error_code ec = co_await link_.writeAll(std::move(buffers), link_.options().writeTimeout);
    if (ec) {
      log::println("Error writing message:", writeFailure(ec, link_.options().writeTimeout));
      co_return false;
    }
    co_return true;
  }

  asio::awaitable<error_code> send(const std::string& frame, chr::milliseconds limit) {
    co_return co_await link_.writeAll(asio::buffer(frame), limit);
  }

  // Sends the close frame, then lets the client's last bytes drain for a moment before the
  // socket closes: closing with unread bytes would reset the connection, and the client could
  // lose the close frame.
  asio::awaitable<void> closeWith(const std::string& frame) {
    if (co_await send(frame, kControlTimeLimit)) co_return;
    error_code ignored;
    link_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    const Clock::time_point deadline = Clock::now() + kControlTimeLimit;
    while (!co_await link_.readSome(deadline)) link_.buffer().clear();
  }

  Link& link_;
  HistoryReader& history_;
  const FeedOptions& options_;
  ws::Reader reader_;
  Clock::time_point nextPing_;
  std::optional<Clock::time_point> pongDue_;
  LimitLog unknownCommands_{kClientLinesPerSecond};
  LimitLog refusedTimes_{kClientLinesPerSecond};
  LimitLog refusedRanges_{kClientLinesPerSecond};
};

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
  boost::beast::websocket::detail::sec_ws_accept_type accept;
  boost::beast::websocket::detail::make_sec_ws_accept(accept, key);
  return std::string(accept.data(), accept.size());
}

FeedOptions feedOptionsFrom(const config::WebConfig& web) {
  return {limitOf(web.PingInterval), limitOf(web.PongTimeout)};
}

WebSocketHandler::WebSocketHandler(HistoryReader& history, FeedOptions options)
    : history_(&history), options_(options) {}

asio::awaitable<void> WebSocketHandler::operator()(ResponseWriter& writer,
                                                   const Request& request) const {
  if (const Status unusable = co_await history_->ping()) {
    log::println(*unusable);
    co_return refuse(writer, http::status::internal_server_error);
  }
  if (const auto refusal = checkHandshake(request)) {
    log::println("Error upgrading to WebSocket:", refusal->reason);
    co_return refuse(writer, refusal->status);
  }
  Link& link = writer.takeOver();
  if (link.buffer().size() != 0) {
    log::println("Error upgrading to WebSocket:",
                 "the client sent data before the handshake was answered");
    co_return;
  }
  const std::string switching =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      acceptKey(request[http::field::sec_websocket_key]) + "\r\n\r\n";
  if (const error_code ec =
          co_await link.writeAll(asio::buffer(switching), link.options().writeTimeout)) {
    log::println("Error upgrading to WebSocket:", ec.message());
    co_return;
  }
  const OpenFeedConnection counted;
  FeedSession session(link, *history_, options_);
  co_await session.run();
}

}  // namespace corvane::web
