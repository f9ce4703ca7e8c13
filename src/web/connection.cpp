#include "web/connection.h"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "common/log_text.h"
#include "web/forwarded.h"
#include "web/reply.h"

namespace corvane::web {

namespace beast = boost::beast;
namespace chr = std::chrono;

namespace {

constexpr uint32_t kHeaderLimit = 1 << 20;
// A field name or value longer than this does not fit the header store.
constexpr size_t kFieldLimit = 0xffff - 2;
// How long a closing connection waits for the client to stop sending, so that unread request
// bytes do not turn the close into a reset that destroys the answer before the client reads it.
constexpr chr::milliseconds kLingerTime{500};
constexpr size_t kLingerBytes = size_t{256} * 1024;
// A buffer this large is given back once a request is over rather than kept while idle.
constexpr size_t kKeptBufferBytes = size_t{16} * 1024;

// The transfer codings RFC 9110 registers besides chunked. A body is only dropped, never
// decoded, so these are understood as far as the server needs: chunked must still come last.
bool isKnownCoding(std::string_view coding) {
  for (const std::string_view known : {"gzip", "x-gzip", "deflate", "compress", "x-compress"}) {
    if (beast::iequals(coding, known)) return true;
  }
  return false;
}

}  // namespace

// Reads a request's header into a Request and drops its body, piece by piece as it arrives. A
// header field too long for the header store is refused as too large, rather than thrown out of
// the event loop. What RFC 9112 has a server refuse, and the parser would otherwise take, is
// refused too: a folded field line (400), a transfer coding it does not know (501), and framing
// where chunked is not the last coding (400), whose body would otherwise be read as the next
// request.
class RequestParser final : public http::basic_parser<true> {
 public:
  RequestParser() {
    header_limit(kHeaderLimit);
    body_limit(boost::none);
  }
  Request& get() { return request_; }
  // The body kept for the handler, and whether it is the whole body.
  std::string takeBody() { return std::move(kept_); }
  [[nodiscard]] bool keptWhole() const { return keptWhole_; }
  // The status a refused header is answered with.
  [[nodiscard]] http::status refusal() const { return refusal_; }

 private:
  void on_request_impl(http::verb method, beast::string_view methodText, beast::string_view target,
                       int version, error_code&) override {
    request_.target(target);
    if (method != http::verb::unknown) {
      request_.method(method);
    } else {
      request_.method_string(methodText);
    }
    request_.version(version);
  }
  void on_response_impl(int, beast::string_view, int, error_code&) override {}
  void on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                     error_code& ec) override {
    if (nameText.size() > kFieldLimit || value.size() > kFieldLimit) {
      ec = http::error::header_limit;
      return;
    }
    if (!headerDone_ && isFolded(nameText)) {
      ec = http::error::bad_value;
      return;
    }
    if (!headerDone_) request_.insert(name, nameText, value);  // trailers are dropped
  }
  void on_header_impl(error_code& ec) override {
    headerDone_ = true;
    auto [begin, end] = request_.equal_range(http::field::transfer_encoding);
    if (begin == end) return;
    std::vector<std::string_view> codings;
    for (auto it = begin; it != end; ++it) {
      for (const auto coding : http::token_list{it->value()}) codings.emplace_back(coding);
    }
    for (const std::string_view coding : codings) {
      if (!beast::iequals(coding, "chunked") && !isKnownCoding(coding)) {
        refusal_ = http::status::not_implemented;
        ec = http::error::bad_transfer_encoding;
        return;
      }
    }
    const bool chunkedLast = !codings.empty() && beast::iequals(codings.back(), "chunked") &&
                             std::count_if(codings.begin(), codings.end(), [](auto coding) {
                               return beast::iequals(coding, "chunked");
                             }) == 1;
    if (!chunkedLast || request_.version() < 11) ec = http::error::bad_transfer_encoding;
  }
  // Whether the field line that begins with `name` goes on past its line (obs-fold). The parser
  // calls on_field for the header only once it holds all of it, up to the blank line, and the
  // field's value holds no CR, so its line end and the byte after it are there to look at.
  static bool isFolded(beast::string_view name) {
    const char* end = name.data() + name.size();
    while (*end != '\r') ++end;
    return end[2] == ' ' || end[2] == '\t';
  }
  void on_body_init_impl(const boost::optional<uint64_t>&, error_code&) override {}
  size_t on_body_impl(beast::string_view body, error_code&) override { return keep(body); }
  void on_chunk_header_impl(uint64_t, beast::string_view, error_code&) override {}
  size_t on_chunk_body_impl(uint64_t, beast::string_view body, error_code&) override {
    return keep(body);
  }
  // The start of a POST's body stays for the handler (a login form); the rest is dropped.
  size_t keep(beast::string_view body) {
    if (request_.method() == http::verb::post) {
      if (kept_.size() + body.size() <= ResponseWriter::kKeptBodyBytes) {
        kept_.append(body);
      } else {
        keptWhole_ = false;
      }
    }
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  Request request_;
  std::string kept_;
  bool keptWhole_ = true;
  bool headerDone_ = false;
  http::status refusal_ = http::status::bad_request;
};

// Each request's steps in order (wait, header, body, handler, reply, keep-alive), any of which
// can end the connection: split, they would hide that order.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
asio::awaitable<void> Connection::run() {
  Clock::time_point headerDeadline = Clock::now() + options().headerTimeout;
  for (bool first = true;; first = false) {
    if (buffer().size() == 0 && !first) {
      // Between requests: the next one may begin within the idle limit, and its header must
      // then be complete within the header limit.
      const error_code ec = co_await readSome(Clock::now() + options().idleTimeout);
      if (ec == asio::error::timed_out) {
        state_.idleLimitLog.print("http: closed the keep-alive connection of " + remoteAddress() +
                                  " after " + durationText(options().idleTimeout) + " idle");
      }
      if (ec) co_return;
      headerDeadline = Clock::now() + options().headerTimeout;
    }
    RequestParser parser;
    error_code ec;
    while (!ec && !parser.is_header_done()) ec = co_await parseSome(parser, headerDeadline);
    if (ec == asio::error::timed_out) {
      state_.headerLimitLog.print("http: the request header from " + remoteAddress() +
                                  " did not come within " + durationText(options().headerTimeout));
      co_return;
    }
    if (ec) {
      co_await refuseMalformed(ec, parser.refusal());
      co_return;
    }
    if (!co_await readBody(parser)) co_return;

    if (options().trustedProxies.contains(peer_)) believeProxy(parser.get());
    const Request request(std::move(parser.get()));
    ResponseWriter writer(*this, request);
    writer.body_ = parser.takeBody();
    writer.bodyWhole_ = parser.keptWhole();
    if (!co_await runHandler(writer, request)) co_return;
    if (writer.takenOver_) co_return;
    if (!writer.answered()) {
      writer.write(http::response<http::empty_body>{http::status::ok, request.version()});
    }
    if (!co_await send(*writer.pending_, request.method() == http::verb::head)) co_return;
    if (!writer.pending_->keepAlive) {
      co_await lingeringClose(kLingerTime, kLingerBytes);
      co_return;
    }
    if (buffer().size() == 0) shrinkBuffer(kKeptBufferBytes);
  }
}

asio::awaitable<void> Connection::refuse() { return refuseWith(http::status::service_unavailable); }

// Reads the body, if any, and drops it. False when the connection is to end.
asio::awaitable<bool> Connection::readBody(RequestParser& parser) {
  const Request& incoming = parser.get();
  if (!parser.is_done() && incoming.version() >= 11 &&
      beast::iequals(incoming[http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (co_await writeAll(asio::buffer(kContinue), options().writeTimeout)) co_return false;
  }
  while (!parser.is_done()) {
    const error_code ec = co_await parseSome(parser, Clock::now() + options().headerTimeout);
    if (ec == asio::error::timed_out) {
      state_.headerLimitLog.print("http: the request body from " + remoteAddress() +
                                  " stalled for " + durationText(options().headerTimeout));
      co_return false;
    }
    if (ec) {
      co_await refuseMalformed(ec, parser.refusal());
      co_return false;
    }
  }
  co_return true;
}

// Parses what the buffer holds and, when the parser needs more, reads once more (the buffer
// grows only within the memory budget). The errors are those of a read of Beast's.
asio::awaitable<error_code> Connection::parseSome(RequestParser& parser,
                                                  Clock::time_point deadline) {
  if (buffer().size() > 0) {
    error_code ec;
    const size_t used = parser.put(buffer().data(), ec);
    buffer().consume(used);
    if (ec != http::error::need_more && (ec || used > 0)) co_return ec;
  }
  error_code ec = co_await readSome(deadline);
  if (ec == asio::error::eof) {
    if (!parser.got_some()) co_return http::error::end_of_stream;
    ec = {};
    parser.put_eof(ec);
  }
  co_return ec;
}

// Runs the handler; a handler that fails ends only this connection. False when it failed.
asio::awaitable<bool> Connection::runHandler(ResponseWriter& writer, const Request& request) {
  std::string failure;
  try {
    if (state_.handler.waits()) {
      co_await state_.handler.wait(writer, request);
    } else {
      state_.handler(writer, request);
    }
    co_return true;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  log::print("http: handler failed serving " + remoteAddress() + ": " + failure);
  co_return false;
}

asio::awaitable<bool> Connection::send(PendingResponse& pending, bool headOnly) {
  const error_code ec = co_await pending.send(*this, headOnly);
  if (ec == asio::error::timed_out) {
    state_.writeLimitLog.print("http: closed the connection of " + remoteAddress() +
                               ", which took " +
                               progressRuleText("its answer", options().writeTimeout));
  }
  co_return !ec;
}

// A read that failed: a request that is not valid HTTP gets an error status (`refusal`, or 431
// for an oversized header); a client that went away gets nothing.
asio::awaitable<void> Connection::refuseMalformed(const error_code& ec, http::status refusal) {
  if (ec.category() != http::make_error_code(http::error::bad_target).category() ||
      ec == http::error::end_of_stream || ec == http::error::partial_message) {
    co_return;
  }
  co_await refuseWith(
      ec == http::error::header_limit ? http::status::request_header_fields_too_large : refusal);
}

// A request from a trusted proxy: its visitor's address names the client in log lines from
// here on, and handlers see the host the visitor asked for as the Host header.
void Connection::believeProxy(Request& request) {
  Result<Forwarded> forwarded = readForwarded(request, options().trustedProxies);
  if (!forwarded) {
    std::call_once(state_.forwardedGarbageLogged, [&] {
      log::print("http: ignored what the proxy " + remoteAddress() +
                 " forwarded, which is not an address or host: " + forwarded.error().text() +
                 " (said once)");
    });
    return;
  }
  if (forwarded.value().client) nameClient(forwarded.value().client->to_string());
  if (forwarded.value().host) request.set(http::field::host, *forwarded.value().host);
}

// Answers with a plain-text error of `status` and ends the connection.
asio::awaitable<void> Connection::refuseWith(http::status status) {
  Request fallback{http::verb::get, "/", 11};
  fallback.keep_alive(false);
  ResponseWriter writer(*this, fallback);
  StringResponse response;
  setPlainTextError(response, status, http::obsolete_reason(status));
  response.keep_alive(false);
  writer.write(response);
  if (co_await send(*writer.pending_, false)) co_await lingeringClose(kLingerTime, kLingerBytes);
}

}  // namespace corvane::web
