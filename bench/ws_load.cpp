// ws_load: crowds of clients of Corvane's web front, for the benchmarks and the soak test.
// One process, one thread, every connection asynchronous, so it can hold tens of thousands.
// Loopback only.
//
//   ws_load --port P [--connections K] [--repeat R] COMMAND...
//       K feed connections (default 1) open first, then start at once: each sends every COMMAND
//       R times in turn, each after the previous reply, and prints one line per reply:
//       "<connection> <command index> <microseconds to the last byte> <bytes> <samples>". Last
//       comes "elapsed <microseconds from the start to the last byte of the last reply>".
//   ws_load --port P --clients N --seconds S --from TIME --to TIME
//       N connections page backwards through the history at once: each starts at a random time
//       between the two query time texts and asks "earlier than" the oldest sample of its
//       previous reply, starting afresh when a reply holds fewer than 60 samples. After all are
//       connected it runs S seconds and prints "clients N replies R seconds S per_second X".
//   ws_load --port P --dashboards N --seconds S [--interval I]
//       N dashboard pages: each opens the feed and asks for the newest page of history, as the
//       page does when it loads; once all are open, each asks "later than" the newest sample it
//       holds every I seconds (default 10), their turns spread evenly over the interval. Prints
//       "open O seconds X" once all have been tried, then polls S seconds and prints "dashboards
//       N open O requests R errors E p50_us A p99_us B max_us M". A page whose connection fails
//       counts one error and stops; the rest go on.
//   ws_load --port P --idle N --seconds S
//       N TCP connections that never send a byte; one that the server closes is opened again
//       a second later. Prints "open O seconds X" once the N have been tried, holds them S
//       seconds and prints "idle N opened A closed_by_server C failed F".
//
// Connections come from the source addresses 127.0.1.1 to 127.0.1.250 in turn, so that tens of
// thousands of them never run short of ephemeral ports, and a crowd stands for many visitors:
// 20,000 connections are 80 from each address, under Corvane's cap per address (127.0.0.x is
// left to the soak's attacks from one address). The descriptor limit is raised to its
// hard limit. Every wait is bounded: an answer, a connection or a handshake that takes longer
// than --timeout seconds (default 30) fails.

#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/numbers.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace chr = std::chrono;
using asio::experimental::as_tuple;
using corvane::parseNumberFrom;
using tcp = asio::ip::tcp;
using Socket = websocket::stream<beast::tcp_stream>;
using SteadyClock = chr::steady_clock;

constexpr size_t kPageSize = 60;
// Connections opened at once while a crowd is being built: enough to fill the server's accept
// queue, few enough that none of them waits out a SYN retry.
constexpr size_t kOpeningAtOnce = 256;
constexpr size_t kSourceAddresses = 250;
const asio::ip::address_v4 kFirstSource = asio::ip::make_address_v4("127.0.1.1");
// A reply is kept whole up to this size (the pages' replies); a longer one is only counted.
constexpr size_t kKeptBytes = 1 << 20;
constexpr size_t kPieceBytes = 1 << 20;
// Later than any stored sample: "earlier than" this is the newest page, as the dashboard asks.
constexpr std::string_view kEndOfTime = "9999/12/31 23:59:59";
constexpr chr::seconds kReopenPause{1};

const char kUsage[] = R"(usage: ws_load --port P [--connections K] [--repeat R] COMMAND...
       ws_load --port P --clients N --seconds S --from TIME --to TIME
       ws_load --port P --dashboards N --seconds S [--interval I]
       ws_load --port P --idle N --seconds S
common option: --timeout T (seconds any single wait may take, default 30)
TIME is a query time text, YYYY/MM/DD HH:MM:SS.
)";

struct Options {
  unsigned short port = 0;
  int connections = 1;
  int repeat = 1;
  int clients = 0;
  int dashboards = 0;
  int idle = 0;
  int seconds = 0;
  int interval = 10;
  int timeout = 30;
  std::string from, to;
  std::vector<std::string> commands;
};

constexpr std::string_view kTimeKey = "\"time\":\"";

size_t countTimeKeys(std::string_view text) {
  size_t found = 0;
  for (size_t at = text.find(kTimeKey); at != std::string_view::npos;
       at = text.find(kTimeKey, at + 1)) {
    ++found;
  }
  return found;
}

// One reply as it arrives in pieces: its size, its samples (one "time" key each, counted across
// the pieces' edges), and its text while it is short enough to keep.
class Reply {
 public:
  void add(std::string_view piece) {
    bytes_ += piece.size();
    samples_ += countTimeKeys(piece);
    // A key split between two pieces begins in the tail carried over from the one before.
    samples_ += countTimeKeys(carry_ + std::string(piece.substr(0, kCarried)));
    if (piece.size() >= kCarried) {
      carry_.assign(piece.substr(piece.size() - kCarried));
    } else {
      carry_.append(piece);
      carry_.erase(0, carry_.size() - std::min(carry_.size(), kCarried));
    }
    if (bytes_ <= kKeptBytes) {
      text_.append(piece);
    } else {
      text_.clear();
    }
  }

  size_t bytes() const { return bytes_; }
  size_t samples() const { return samples_; }
  std::string_view text() const { return text_; }

 private:
  static constexpr size_t kCarried = kTimeKey.size() - 1;
  size_t bytes_ = 0;
  size_t samples_ = 0;
  std::string carry_;
  std::string text_;
};

std::string_view contents(const beast::flat_buffer& buffer) {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// A reply's sample time, "YYYY-MM-DDTHH:MM:SS...", as a query time text.
std::string queryTimeOf(std::string_view sampleTime) {
  std::string text(sampleTime.substr(0, 19));
  text[4] = text[7] = '/';
  text[10] = ' ';
  return text;
}

// The first or the last sample time of a kept reply as a query time text; empty if none.
std::string sampleTime(std::string_view reply, bool last) {
  const size_t at = last ? reply.rfind(kTimeKey) : reply.find(kTimeKey);
  if (at == std::string_view::npos || at + kTimeKey.size() + 19 > reply.size()) return {};
  return queryTimeOf(reply.substr(at + kTimeKey.size()));
}

void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The bound of every single wait (a connection, a handshake, a whole reply, a close): --timeout.
chr::seconds waitLimit{30};

// A TCP connection to the server from the `index`-th source address.
asio::awaitable<beast::tcp_stream> connectTcp(unsigned short port, size_t index) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  tcp::socket& socket = stream.socket();
  socket.open(tcp::v4());
  // The port is picked at connect time, per destination, rather than at bind time.
  const int on = 1;
  setsockopt(socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  const auto source = asio::ip::make_address_v4(kFirstSource.to_uint() +
                                                static_cast<uint32_t>(index % kSourceAddresses));
  socket.bind(tcp::endpoint(source, 0));
  stream.expires_after(waitLimit);
  co_await stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                asio::use_awaitable);
  stream.expires_never();
  co_return stream;
}

// The feed's own timers stay off: a page is silent between its polls for as long as it likes,
// and each exchange is bounded on the TCP stream instead.
asio::awaitable<std::unique_ptr<Socket>> openFeed(unsigned short port, size_t index) {
  auto ws = std::make_unique<Socket>(co_await connectTcp(port, index));
  ws->read_message_max(uint64_t{1} << 34);  // a "later than" over years is one message
  beast::get_lowest_layer(*ws).expires_after(waitLimit);
  co_await ws->async_handshake("127.0.0.1:" + std::to_string(port), "/ws", asio::use_awaitable);
  beast::get_lowest_layer(*ws).expires_never();
  co_return ws;
}

// Sends `command` and reads the whole reply, however many frames it comes in.
asio::awaitable<Reply> ask(Socket& ws, std::string_view command) {
  beast::get_lowest_layer(ws).expires_after(waitLimit);
  co_await ws.async_write(asio::buffer(command), asio::use_awaitable);
  Reply reply;
  beast::flat_buffer piece;
  do {
    piece.clear();
    co_await ws.async_read_some(piece, kPieceBytes, asio::use_awaitable);
    reply.add(contents(piece));
  } while (!ws.is_message_done());
  beast::get_lowest_layer(ws).expires_never();
  co_return reply;
}

// Ends the connection with a close handshake; a failure is the server's to log.
asio::awaitable<void> close(Socket& ws) {
  beast::get_lowest_layer(ws).expires_after(waitLimit);
  co_await ws.async_close(websocket::close_code::normal, as_tuple(asio::use_awaitable));
}

// Waits until `arrive` has been called `count` times (single-threaded: no locking).
class Latch {
 public:
  Latch(asio::any_io_executor executor, size_t count) : timer_(executor), left_(count) {
    timer_.expires_at(SteadyClock::time_point::max());
  }
  void arrive() {
    if (--left_ == 0) timer_.cancel();
  }
  asio::awaitable<void> wait() {
    if (left_ > 0) co_await timer_.async_wait(as_tuple(asio::use_awaitable));
  }

 private:
  asio::steady_timer timer_;
  size_t left_;
};

// Runs `open(i)` for every i below `count`, at most kOpeningAtOnce at a time; returns when all
// have ended. `open` handles its own failures.
asio::awaitable<void> openAll(size_t count, std::function<asio::awaitable<void>(size_t)> open) {
  auto executor = co_await asio::this_coro::executor;
  const size_t workers = std::min(count, kOpeningAtOnce);
  auto next = std::make_shared<size_t>(0);
  Latch done(executor, workers);
  for (size_t w = 0; w < workers; ++w) {
    asio::co_spawn(
        executor,
        [next, count, &open]() -> asio::awaitable<void> {
          while (*next < count) co_await open((*next)++);
        },
        [&done](std::exception_ptr) { done.arrive(); });
  }
  co_await done.wait();
}

asio::awaitable<void> sleepFor(SteadyClock::duration pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  co_await timer.async_wait(as_tuple(asio::use_awaitable));
}

asio::awaitable<void> sleepUntil(SteadyClock::time_point at) {
  asio::steady_timer timer(co_await asio::this_coro::executor, at);
  co_await timer.async_wait(as_tuple(asio::use_awaitable));
}

// What went wrong, without the source location that Boost adds to its errors.
std::string reasonOf(const std::exception& e) {
  if (const auto* failure = dynamic_cast<const boost::system::system_error*>(&e)) {
    return failure->code().message();
  }
  return e.what();
}

// Failures that a run counts rather than dies of; the first few are shown.
class Errors {
 public:
  void add(const std::string& what, const std::exception& e) {
    if (count_++ < 5) std::cerr << "ws_load: " << what << ": " << reasonOf(e) << "\n";
  }
  size_t count() const { return count_; }

 private:
  size_t count_ = 0;
};

using OnEnd = std::function<void(std::exception_ptr)>;

// ---- Latency: a few connections, one command at a time ----------------------------------------

asio::awaitable<void> runLatency(const Options& options) {
  std::vector<std::unique_ptr<Socket>> sockets(static_cast<size_t>(options.connections));
  std::exception_ptr failure;
  co_await openAll(sockets.size(), [&](size_t i) -> asio::awaitable<void> {
    try {
      sockets[i] = co_await openFeed(options.port, i);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);

  auto executor = co_await asio::this_coro::executor;
  const auto start = SteadyClock::now();
  Latch done(executor, sockets.size());
  for (size_t c = 0; c < sockets.size(); ++c) {
    asio::co_spawn(
        executor,
        [&, c]() -> asio::awaitable<void> {
          Socket& ws = *sockets[c];
          for (int round = 0; round < options.repeat; ++round) {
            for (size_t i = 0; i < options.commands.size(); ++i) {
              const auto sent = SteadyClock::now();
              const Reply reply = co_await ask(ws, options.commands[i]);
              const auto micros = chr::duration_cast<chr::microseconds>(SteadyClock::now() - sent);
              std::printf("%zu %zu %lld %zu %zu\n", c, i, static_cast<long long>(micros.count()),
                          reply.bytes(), reply.samples());
            }
          }
          co_await close(ws);
        },
        [&](std::exception_ptr e) {
          if (e && !failure) failure = e;
          done.arrive();
        });
  }
  co_await done.wait();
  if (failure) std::rethrow_exception(failure);
  const auto elapsed = chr::duration_cast<chr::microseconds>(SteadyClock::now() - start);
  std::printf("elapsed %lld\n", static_cast<long long>(elapsed.count()));
}

// ---- Paging: many connections walking back through the history ------------------------------

// A query time text: the storage time text with "/" between the date fields.
std::string queryTimeText(chr::sys_seconds t) {
  std::string text = corvane::clock::storageTimeText(corvane::clock::ZonedTime{t});
  text[4] = text[7] = '/';
  return text;
}

struct PagingRun {
  chr::sys_seconds from, to;
  SteadyClock::time_point stopAt;
  size_t replies = 0;  // those complete before stopAt
};

asio::awaitable<void> pageBackwards(std::unique_ptr<Socket> ws, PagingRun& run, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int64_t> offset(0, (run.to - run.from).count());
  std::string before;
  while (SteadyClock::now() < run.stopAt) {
    if (before.empty()) before = queryTimeText(run.from + chr::seconds(offset(random)));
    const Reply reply = co_await ask(*ws, "earlier than " + before);
    if (SteadyClock::now() <= run.stopAt) ++run.replies;
    before = reply.samples() >= kPageSize ? sampleTime(reply.text(), false) : std::string();
  }
  co_await close(*ws);
}

asio::awaitable<void> runPaging(const Options& options, PagingRun& run, const OnEnd& onEnd) {
  std::vector<std::unique_ptr<Socket>> sockets;
  sockets.reserve(static_cast<size_t>(options.clients));
  for (int i = 0; i < options.clients; ++i) {
    sockets.push_back(co_await openFeed(options.port, static_cast<size_t>(i)));
  }
  run.stopAt = SteadyClock::now() + chr::seconds(options.seconds);
  auto executor = co_await asio::this_coro::executor;
  for (size_t i = 0; i < sockets.size(); ++i) {
    asio::co_spawn(executor, pageBackwards(std::move(sockets[i]), run, i + 1), onEnd);
  }
}

// ---- Dashboards: many pages, each polling for the newest sample ------------------------------

struct Page {
  std::unique_ptr<Socket> ws;
  std::string newest;  // query time text of the newest sample held; empty while none is
};

std::string pollCommand(const Page& page) {
  return page.newest.empty() ? "earlier than " + std::string(kEndOfTime)
                             : "later than " + page.newest;
}

void takeReply(Page& page, const Reply& reply) {
  if (reply.text().find("\"code\":200") == std::string_view::npos) {
    throw std::runtime_error("a reply without code 200: " +
                             std::string(reply.text().substr(0, 200)));
  }
  const std::string newest = sampleTime(reply.text(), true);
  if (!newest.empty()) page.newest = newest;
}

struct DashboardRun {
  std::vector<Page> pages;
  std::vector<uint32_t> micros;  // every poll's time to the last byte of its reply
  Errors errors;
  size_t open = 0;
};

asio::awaitable<void> poll(DashboardRun& run, Page& page, SteadyClock::time_point first,
                           SteadyClock::time_point stopAt, chr::seconds interval) {
  try {
    for (auto turn = first; turn < stopAt; turn += interval) {
      co_await sleepUntil(turn);
      const auto sent = SteadyClock::now();
      const Reply reply = co_await ask(*page.ws, pollCommand(page));
      run.micros.push_back(static_cast<uint32_t>(
          chr::duration_cast<chr::microseconds>(SteadyClock::now() - sent).count()));
      takeReply(page, reply);
    }
    co_await close(*page.ws);
  } catch (const std::exception& e) {
    run.errors.add("a dashboard's poll", e);
  }
  page.ws.reset();
}

asio::awaitable<void> runDashboards(const Options& options, DashboardRun& run) {
  run.pages.resize(static_cast<size_t>(options.dashboards));
  const auto opening = SteadyClock::now();
  co_await openAll(run.pages.size(), [&](size_t i) -> asio::awaitable<void> {
    Page& page = run.pages[i];
    try {
      page.ws = co_await openFeed(options.port, i);
      takeReply(page, co_await ask(*page.ws, pollCommand(page)));
      ++run.open;
    } catch (const std::exception& e) {
      run.errors.add("a dashboard's opening", e);
      page.ws.reset();
    }
  });
  const auto start = SteadyClock::now();
  std::printf("open %zu seconds %.1f\n", run.open, chr::duration<double>(start - opening).count());
  std::fflush(stdout);

  auto executor = co_await asio::this_coro::executor;
  const chr::seconds interval(options.interval);
  const auto stopAt = start + chr::seconds(options.seconds);
  Latch done(executor, run.pages.size());
  for (size_t i = 0; i < run.pages.size(); ++i) {
    if (!run.pages[i].ws) {
      done.arrive();
      continue;
    }
    const auto first = start + chr::microseconds(interval) * i / run.pages.size();
    asio::co_spawn(executor, poll(run, run.pages[i], first, stopAt, interval),
                   [&done](std::exception_ptr) { done.arrive(); });
  }
  co_await done.wait();
}

uint32_t percentileOf(std::vector<uint32_t>& values, double fraction) {
  if (values.empty()) return 0;
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
  std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(at), values.end());
  return values[at];
}

// ---- Idle connections -----------------------------------------------------------------------

struct IdleRun {
  std::vector<std::unique_ptr<beast::tcp_stream>> streams;
  bool holding = true;
  size_t opened = 0;
  size_t closedByServer = 0;
  size_t failed = 0;
};

asio::awaitable<void> openIdle(const Options& options, IdleRun& run, size_t i) {
  try {
    run.streams[i] = std::make_unique<beast::tcp_stream>(co_await connectTcp(options.port, i));
    ++run.opened;
  } catch (const std::exception&) {
    ++run.failed;
  }
}

// Keeps connection `i` open while the run holds: waits for the server to end it, and opens it
// again after a pause.
asio::awaitable<void> holdIdle(const Options& options, IdleRun& run, size_t i) {
  char byte = 0;
  while (run.holding) {
    if (run.streams[i]) {
      co_await run.streams[i]->async_read_some(asio::buffer(&byte, 1),
                                               as_tuple(asio::use_awaitable));
      if (!run.holding) break;
      ++run.closedByServer;
      run.streams[i].reset();
    }
    co_await sleepFor(kReopenPause);
    if (run.holding) co_await openIdle(options, run, i);
  }
}

asio::awaitable<void> runIdle(const Options& options, IdleRun& run) {
  run.streams.resize(static_cast<size_t>(options.idle));
  const auto opening = SteadyClock::now();
  co_await openAll(run.streams.size(),
                   [&](size_t i) -> asio::awaitable<void> { co_await openIdle(options, run, i); });
  std::printf("open %zu seconds %.1f\n", run.opened,
              chr::duration<double>(SteadyClock::now() - opening).count());
  std::fflush(stdout);
  auto executor = co_await asio::this_coro::executor;
  Latch done(executor, run.streams.size());
  for (size_t i = 0; i < run.streams.size(); ++i) {
    asio::co_spawn(executor, holdIdle(options, run, i),
                   [&done](std::exception_ptr) { done.arrive(); });
  }
  co_await sleepFor(chr::seconds(options.seconds));
  run.holding = false;
  for (auto& stream : run.streams) {
    if (stream) stream->cancel();
  }
  co_await done.wait();
}

int usageError(const std::string& message) {
  std::cerr << "ws_load: " << message << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool isOption = arg.starts_with("--");
    if (isOption && i + 1 == argc) return usageError(arg + " needs a value");
    bool ok = true;
    // Sets `field` from the option's value, a whole number of at least `least`.
    auto number = [&]<class T>(T& field, std::type_identity_t<T> least) {
      const std::optional<T> value = parseNumberFrom<T>(argv[++i], least);
      if (value) field = *value;
      return value.has_value();
    };
    auto positive = [&](int& field) { return number(field, 1); };
    if (arg == "--port") {
      ok = number(options.port, 0);
    } else if (arg == "--connections") {
      ok = positive(options.connections);
    } else if (arg == "--repeat") {
      ok = positive(options.repeat);
    } else if (arg == "--clients") {
      ok = positive(options.clients);
    } else if (arg == "--dashboards") {
      ok = positive(options.dashboards);
    } else if (arg == "--idle") {
      ok = positive(options.idle);
    } else if (arg == "--seconds") {
      ok = positive(options.seconds);
    } else if (arg == "--interval") {
      ok = positive(options.interval);
    } else if (arg == "--timeout") {
      ok = positive(options.timeout);
    } else if (arg == "--from") {
      options.from = argv[++i];
    } else if (arg == "--to") {
      options.to = argv[++i];
    } else if (isOption) {
      return usageError("unknown option " + arg);
    } else {
      options.commands.push_back(arg);
    }
    if (!ok) return usageError("invalid " + arg);
  }
  if (options.port == 0) return usageError("--port is required");
  const bool paging = options.clients > 0;
  const bool crowd = options.dashboards > 0 || options.idle > 0;
  if ((paging || crowd) && options.seconds == 0) return usageError("--seconds is required");
  PagingRun pagingRun;
  if (paging) {
    auto from = corvane::clock::parseQueryTimeText(options.from);
    auto to = corvane::clock::parseQueryTimeText(options.to);
    if (!from || !to || to.value().wall < from.value().wall) {
      return usageError("paging needs --from and --to as query time texts in order");
    }
    pagingRun.from = from.value().wall;
    pagingRun.to = to.value().wall;
  }
  if (!paging && !crowd && options.commands.empty()) return usageError("no COMMAND given");
  waitLimit = chr::seconds(options.timeout);
  raiseDescriptorLimit();

  asio::io_context io;
  std::exception_ptr failure;
  const OnEnd remember = [&failure](std::exception_ptr e) {
    if (e && !failure) failure = e;
  };
  DashboardRun dashboards;
  IdleRun idle;
  if (paging) {
    asio::co_spawn(io, runPaging(options, pagingRun, remember), remember);
  } else if (options.dashboards > 0) {
    asio::co_spawn(io, runDashboards(options, dashboards), remember);
  } else if (options.idle > 0) {
    asio::co_spawn(io, runIdle(options, idle), remember);
  } else {
    asio::co_spawn(io, runLatency(options), remember);
  }
  try {
    io.run();
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::cerr << "ws_load: " << reasonOf(e) << "\n";
    return 1;
  }
  if (paging) {
    std::printf("clients %d replies %zu seconds %d per_second %.1f\n", options.clients,
                pagingRun.replies, options.seconds,
                static_cast<double>(pagingRun.replies) / options.seconds);
  } else if (options.dashboards > 0) {
    auto& micros = dashboards.micros;
    const uint32_t p50 = percentileOf(micros, 0.5);
    const uint32_t p99 = percentileOf(micros, 0.99);
    const uint32_t most = micros.empty() ? 0 : *std::max_element(micros.begin(), micros.end());
    std::printf("dashboards %d open %zu requests %zu errors %zu p50_us %u p99_us %u max_us %u\n",
                options.dashboards, dashboards.open, micros.size(), dashboards.errors.count(), p50,
                p99, most);
  } else if (options.idle > 0) {
    std::printf("idle %d opened %zu closed_by_server %zu failed %zu\n", options.idle, idle.opened,
                idle.closedByServer, idle.failed);
  }
  return 0;
}
