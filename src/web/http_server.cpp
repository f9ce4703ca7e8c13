#include "web/http_server.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "common/log.h"
#include "common/log_text.h"
#include "web/forwarded.h"
#include "web/http_dates.h"
#include "web/limit_log.h"
#include "web/listen_address.h"
#include "web/reply.h"

namespace corvane::web {

namespace beast = boost::beast;
namespace chr = std::chrono;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

constexpr uint32_t kHeaderLimit = 1 << 20;
// A field name or value longer than this does not fit the header store.
constexpr size_t kFieldLimit = 0xffff - 2;
constexpr chr::milliseconds kFirstAcceptPause{5};
constexpr chr::milliseconds kLongestAcceptPause{1000};
// How often an event loop looks for connections whose limit has run out.
constexpr chr::milliseconds kSweepInterval{250};
// How long a closing connection waits for the client to stop sending, so that unread request
// bytes do not turn the close into a reset that destroys the answer before the client reads it.
constexpr chr::milliseconds kLingerTime{500};
constexpr size_t kLingerBytes = size_t{256} * 1024;
// A buffer this large is given back once a request is over rather than kept while idle.
constexpr size_t kKeptBufferBytes = size_t{16} * 1024;
// Connections refused with 503 that may linger at once; past it they close at once.
constexpr size_t kLingeringRefusals = 64;

// The peer stays the same for the connection's life, so it is asked for once.
std::string remoteAddressOf(const tcp::socket& socket) {
  error_code ec;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  return ec ? "unknown" : addressText(remote);
}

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

// The transfer codings RFC 9110 registers besides chunked. A body is only dropped, never
// decoded, so these are understood as far as the server needs: chunked must still come last.
bool isKnownCoding(std::string_view coding) {
  for (const std::string_view known : {"gzip", "x-gzip", "deflate", "compress", "x-compress"}) {
    if (beast::iequals(coding, known)) return true;
  }
  return false;
}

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
  size_t on_body_impl(beast::string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(uint64_t, beast::string_view, error_code&) override {}
  size_t on_chunk_body_impl(uint64_t, beast::string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  Request request_;
  bool headerDone_ = false;
  http::status refusal_ = http::status::bad_request;
};

}  // namespace

size_t processorsAvailable() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::chrono::milliseconds limitOf(int64_t seconds) {
  // "No limit" is a deadline no connection lives to see, and one that cannot overflow.
  constexpr auto kNoLimit = chr::hours(24 * 365 * 100);
  return seconds <= 0 ? chr::duration_cast<chr::milliseconds>(kNoLimit) : chr::seconds(seconds);
}

Result<ServerOptions> serverOptionsFrom(const config::WebConfig& web) {
  Result<AddressRanges> proxies = AddressRanges::parse(web.TrustedProxies, "web.trustedProxies");
  if (!proxies) return proxies.error();
  std::vector<std::string> uncapped = web.TrustedProxies;
  uncapped.insert(uncapped.end(), {"127.0.0.1", "::1"});
  ServerOptions options;
  options.maxConnectionsPerAddress = static_cast<size_t>(web.MaxConnectionsPerAddress);
  options.uncapped = AddressRanges::parse(uncapped, "web.trustedProxies").value();
  options.trustedProxies = std::move(proxies).value();
  options.threads = static_cast<size_t>(web.Threads);
  options.maxConnections = static_cast<size_t>(web.MaxConnections);
  options.headerTimeout = limitOf(web.HeaderTimeout);
  options.idleTimeout = limitOf(web.IdleTimeout);
  options.writeTimeout = limitOf(web.WriteTimeout);
  options.memoryBudget = static_cast<size_t>(web.MemoryBudget) << 20;
  return options;
}

size_t connectionLimitFor(uint64_t descriptorLimit, uint64_t open, size_t threads) {
  // An event loop holds its epoll instance, its wake-up eventfd and its timerfd.
  const uint64_t kept = open + 3 * uint64_t{threads} + kReservedDescriptors;
  if (descriptorLimit <= kept + 2) return 1;
  return static_cast<size_t>((descriptorLimit - kept) / 2);
}

namespace {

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

// ---- Event loops ---------------------------------------------------------------------------

// One event-loop thread with its own io_context, and the connections it serves, each watched
// for a deadline that has run out.
class EventLoop {
 public:
  EventLoop() : work_(asio::make_work_guard(io_)), sweep_(io_) {}

  asio::io_context& io() { return io_; }

  void start() {
    thread_ = std::thread([this] {
      // A send to a client that reset its connection then fails with EPIPE rather than raising
      // the signal whose default action would end the process (sendfile(2) has no MSG_NOSIGNAL).
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      io_.run();
    });
  }

  void stop() {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // On this loop's thread only.
  void add(Link& link) {
    link.loop_ = this;
    link.next_ = first_;
    if (first_ != nullptr) first_->prev_ = &link;
    first_ = &link;
    if (!sweeping_) scheduleSweep();
  }
  void remove(Link& link) {
    if (link.prev_ != nullptr) link.prev_->next_ = link.next_;
    if (link.next_ != nullptr) link.next_->prev_ = link.prev_;
    if (first_ == &link) first_ = link.next_;
    link.prev_ = link.next_ = nullptr;
  }
  // Ends every connection of this loop: their operations fail, and each coroutine ends.
  void endAll() {
    ending_ = true;
    for (Link* link = first_; link != nullptr; link = link->next_) {
      error_code ignored;
      link->socket_.shutdown(tcp::socket::shutdown_both, ignored);
      link->socket_.cancel(ignored);
    }
  }
  [[nodiscard]] bool ending() const { return ending_; }
  // Ends the connections of this loop that the memory budget chose to close.
  void endOverBudget() {
    for (Link* link = first_; link != nullptr; link = link->next_) {
      if (link->memory_.closed()) link->endClosed();
    }
  }

  // Space for what a connection reads and for a small file, shared by the loop's connections,
  // none of which holds it across a wait; made at its first use, as many loops never serve a
  // file.
  static constexpr size_t kScratchBytes = FileBody::kSmallRange;
  char* scratch() {
    if (!scratch_) scratch_ = std::make_unique_for_overwrite<char[]>(kScratchBytes);
    return scratch_.get();
  }
  HttpDateClock& dates() { return dates_; }

 private:
  void scheduleSweep() {
    sweeping_ = true;
    sweep_.expires_after(kSweepInterval);
    sweep_.async_wait([this](const error_code& ec) {
      if (ec) return;
      const auto now = Link::Clock::now();
      for (Link* link = first_; link != nullptr; link = link->next_) {
        if (link->deadline_ <= now) {
          link->deadline_ = Link::Clock::time_point::max();
          link->expired_ = true;
          error_code ignored;
          link->socket_.cancel(ignored);
        }
      }
      sweeping_ = false;
      if (first_ != nullptr) scheduleSweep();
    });
  }

  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::steady_timer sweep_;
  std::thread thread_;
  Link* first_ = nullptr;
  bool sweeping_ = false;
  bool ending_ = false;
  std::unique_ptr<char[]> scratch_;
  HttpDateClock dates_;
};

// ---- Link ----------------------------------------------------------------------------------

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
  for (;;) {
    const ssize_t got = ::recv(socket_.native_handle(), scratch, EventLoop::kScratchBytes, 0);
    if (got > 0) {
      const auto size = static_cast<size_t>(got);
      if (!makeRoom(size)) co_return asio::error::no_buffer_space;
      asio::buffer_copy(buffer_.prepare(size), asio::buffer(scratch, size));
      buffer_.commit(size);
      co_return error_code{};
    }
    if (got == 0) co_return asio::error::eof;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      co_return error_code(errno, boost::system::system_category());
    }
    auto [waited] = co_await bounded(
        deadline, [this] { return socket_.async_wait(tcp::socket::wait_read, kNoThrow); });
    if (waited) co_return waited;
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

namespace {

// The header as it goes on the wire: the status line, the fields in their order, a blank line.
std::string headerText(const http::response_header<>& header) {
  std::string text;
  text.reserve(320);
  text += header.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  text += std::to_string(header.result_int());
  text += ' ';
  text += header.reason();
  text += "\r\n";
  for (const auto& field : header) {
    text += field.name_string();
    text += ": ";
    text += field.value();
    text += "\r\n";
  }
  text += "\r\n";
  return text;
}

}  // namespace

asio::awaitable<error_code> sendWhole(Link& link, const http::response_header<>& header,
                                      std::string_view body) {
  const std::string head = headerText(header);
  std::vector<asio::const_buffer> buffers{asio::buffer(head)};
  if (!body.empty()) buffers.emplace_back(asio::buffer(body));
  co_return co_await link.writeAll(std::move(buffers), link.options().writeTimeout);
}

asio::awaitable<error_code> sendDirect(Link& link, const http::response_header<>& header,
                                       const FileBody::value_type& body) {
  const std::string head = headerText(header);
  error_code ec;
  if (body.ranges.front().length <= FileBody::kSmallRange) {
    // Read into the event loop's scratch space and sent with the header at once; only what the
    // socket does not take then is copied, for the wait.
    char* const scratch = link.loop_->scratch();
    const std::string_view bytes(scratch, body.ranges.front().length);
    if ((ec = FileBody::readRange(body, scratch))) co_return ec;
    const std::array<asio::const_buffer, 2> whole{asio::buffer(head), asio::buffer(bytes)};
    const size_t sent = link.socket().send(whole, MSG_NOSIGNAL, ec);
    if (ec == asio::error::would_block) ec = {};
    if (ec || sent == head.size() + bytes.size()) co_return ec;
    std::string rest = head;
    rest.append(bytes);
    rest.erase(0, sent);
    co_return co_await link.writeAll(asio::buffer(rest), link.options().writeTimeout);
  }
  // The header held back (MSG_MORE) until the file's bytes join it.
  ec = co_await link.writeAll(asio::buffer(head), link.options().writeTimeout, MSG_MORE);
  if (ec) co_return ec;
  FileBody::Progress progress;
  WriteWindow window(link.options().writeTimeout);
  while (!progress.done(body)) {
    const uint64_t before = progress.sent;
    ec = FileBody::sendSome(link.socket().native_handle(), body, progress);
    window.moved(static_cast<size_t>(progress.sent - before));
    if (ec == asio::error::would_block) ec = co_await link.waitWritable(window.deadline());
    if (ec) co_return ec;
  }
  co_return error_code{};
}

// ---- ResponseWriter ------------------------------------------------------------------------

ResponseWriter::ResponseWriter(Link& link, const Request& request)
    : link_(link), request_(request) {}

ResponseWriter::~ResponseWriter() = default;

const std::string& ResponseWriter::remoteAddress() const { return link_.remoteAddress(); }

bool ResponseWriter::prepareHeader(http::response_header<>& header) {
  bool saysClose = false;
  for (const auto& token : http::token_list{header[http::field::connection]}) {
    if (beast::iequals(token, "close")) saysClose = true;
  }
  header.version(request_.version());
  if (header.find(http::field::date) == header.end()) {
    header.set(http::field::date, link_.loop_->dates().now());
  }
  return !saysClose && request_.keep_alive();
}

Link& ResponseWriter::takeOver() {
  answered_ = true;
  takenOver_ = true;
  status_ = 101;
  pending_.reset();
  return link_;
}

// ---- The server's state --------------------------------------------------------------------

struct Server::State {
  State(Handler h, ServerOptions o) : handler(std::move(h)), options(std::move(o)) {
    if (options.threads == 0) options.threads = processorsAvailable();
    if (options.maxConnections == 0) {
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      options.maxConnections =
          connectionLimitFor(limit.rlim_cur, descriptorsOpen(), options.threads);
    }
  }

  Handler handler;
  ServerOptions options;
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
  std::unordered_map<std::string, size_t> bySource;
  std::mutex mutex;
  std::condition_variable ended;
  bool closing = false;

  LimitLog headerLimitLog, idleLimitLog, writeLimitLog, connectionLimitLog, sourceLimitLog,
      notAllowedLog;
  std::once_flag forwardedGarbageLogged;  // a proxy that sends garbage does so every time
  MemoryBudget memory{options.memoryBudget};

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
    std::lock_guard guard(mutex);
    --counter;
    if (!source.empty()) {
      const auto counted = bySource.find(source);
      if (--counted->second == 0) bySource.erase(counted);
    }
    ended.notify_all();
  }
};

// ---- One connection ------------------------------------------------------------------------

class Connection final : public Link {
 public:
  Connection(tcp::socket socket, Server::State& state, IpAddress peer)
      : Link(std::move(socket), state.options, state.memory),
        state_(state),
        peer_(std::move(peer)) {}

  // One request's steps in order, to be split with this file.
  // NOLINTNEXTLINE(readability-function-cognitive-complexity)
  asio::awaitable<void> run() {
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
                                    " did not come within " +
                                    durationText(options().headerTimeout));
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

  // A connection past the limit: a 503, and a short linger so that the answer is not lost to a
  // reset.
  asio::awaitable<void> refuse() { return refuseWith(http::status::service_unavailable); }

 private:
  // Reads the body, if any, and drops it. False when the connection is to end.
  asio::awaitable<bool> readBody(RequestParser& parser) {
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
  asio::awaitable<error_code> parseSome(RequestParser& parser, Clock::time_point deadline) {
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
  asio::awaitable<bool> runHandler(ResponseWriter& writer, const Request& request) {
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

  asio::awaitable<bool> send(PendingResponse& pending, bool headOnly) {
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
  asio::awaitable<void> refuseMalformed(const error_code& ec, http::status refusal) {
    if (ec.category() != http::make_error_code(http::error::bad_target).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message) {
      co_return;
    }
    co_await refuseWith(
        ec == http::error::header_limit ? http::status::request_header_fields_too_large : refusal);
  }

  // A request from a trusted proxy: its visitor's address names the client in log lines from
  // here on, and handlers see the host the visitor asked for as the Host header.
  void believeProxy(Request& request) {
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
  asio::awaitable<void> refuseWith(http::status status) {
    Request fallback{http::verb::get, "/", 11};
    fallback.keep_alive(false);
    ResponseWriter writer(*this, fallback);
    StringResponse response;
    setPlainTextError(response, status, http::obsolete_reason(status));
    response.keep_alive(false);
    writer.write(response);
    if (co_await send(*writer.pending_, false)) co_await lingeringClose(kLingerTime, kLingerBytes);
  }

  Server::State& state_;
  const IpAddress peer_;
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
  std::lock_guard guard(state_->mutex);
  state_->startLoops();
  return std::nullopt;
}

uint16_t Server::port() const {
  error_code ec;
  const tcp::endpoint local = state_->acceptor.local_endpoint(ec);
  return ec ? 0 : local.port();
}

// Accepts on the acceptor's io_context, each connection dealt to the next event loop in turn.
// The accept, its back-off and the limits in order, to be split with this file.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
asio::awaitable<Status> acceptConnections(std::shared_ptr<Server::State> shared) {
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
    std::lock_guard guard(state.mutex);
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
  std::unique_lock lock(state.mutex);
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
  state.ended.wait(lock, [&] { return state.open == 0 && state.refusing == 0; });
}

}  // namespace corvane::web
