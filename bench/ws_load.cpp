// ws_load: WebSocket clients of the history feed, for the benchmarks. Loopback only.
//
//   ws_load --port P [--repeat K] COMMAND...
//       One connection sends each COMMAND K times in turn, each after the previous reply, and
//       prints one line per reply: "<command index> <microseconds to the last byte> <bytes>
//       <samples>".
//   ws_load --port P --clients N --seconds S --from TIME --to TIME
//       N connections page backwards through the history at once: each starts at a random time
//       between the two query time texts and asks "earlier than" the oldest sample of its
//       previous reply, starting afresh when a reply holds fewer than 60 samples. After all are
//       connected it runs S seconds and prints "clients N replies R seconds S per_second X".
//
// Every wait is bounded: a connection that sees no byte for 30 s fails, and so does the run.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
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
using corvane::parseNumber;
using tcp = asio::ip::tcp;
using Socket = websocket::stream<beast::tcp_stream>;
using SteadyClock = chr::steady_clock;

constexpr size_t kPageSize = 60;

const char kUsage[] = R"(usage: ws_load --port P [--repeat K] COMMAND...
       ws_load --port P --clients N --seconds S --from TIME --to TIME
TIME is a query time text, YYYY/MM/DD HH:MM:SS.
)";

struct Options {
  unsigned short port = 0;
  int repeat = 1;
  int clients = 0;
  int seconds = 0;
  std::string from, to;
  std::vector<std::string> commands;
};

constexpr std::string_view kTimeKey = "\"time\":\"";

size_t countSamples(std::string_view reply) {
  size_t samples = 0;
  for (size_t at = reply.find(kTimeKey); at != std::string_view::npos;
       at = reply.find(kTimeKey, at + 1)) {
    ++samples;
  }
  return samples;
}

std::string_view contents(const beast::flat_buffer& buffer) {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

asio::awaitable<Socket> connect(unsigned short port) {
  auto executor = co_await asio::this_coro::executor;
  Socket ws(executor);
  beast::get_lowest_layer(ws).expires_after(chr::seconds(30));
  co_await beast::get_lowest_layer(ws).async_connect(
      tcp::endpoint(asio::ip::address_v4::loopback(), port), asio::use_awaitable);
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = chr::seconds(30);
  timeout.idle_timeout = chr::seconds(30);
  timeout.keep_alive_pings = false;
  ws.set_option(timeout);
  ws.read_message_max(uint64_t{1} << 34);  // a "later than" over years is one message
  co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), "/ws", asio::use_awaitable);
  co_return ws;
}

asio::awaitable<size_t> ask(Socket& ws, const std::string& command, beast::flat_buffer& reply) {
  reply.clear();
  co_await ws.async_write(asio::buffer(command), asio::use_awaitable);
  co_return co_await ws.async_read(reply, asio::use_awaitable);
}

asio::awaitable<void> runLatency(const Options& options) {
  Socket ws = co_await connect(options.port);
  beast::flat_buffer reply;
  for (int round = 0; round < options.repeat; ++round) {
    for (size_t i = 0; i < options.commands.size(); ++i) {
      const auto start = SteadyClock::now();
      const size_t bytes = co_await ask(ws, options.commands[i], reply);
      const auto elapsed = chr::duration_cast<chr::microseconds>(SteadyClock::now() - start);
      std::printf("%zu %lld %zu %zu\n", i, static_cast<long long>(elapsed.count()), bytes,
                  countSamples(contents(reply)));
    }
  }
  co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
}

// A query time text: the storage time text with "/" between the date fields.
std::string queryTimeText(chr::sys_seconds t) {
  std::string text = corvane::clock::storageTimeText(corvane::clock::ZonedTime{t});
  text[4] = text[7] = '/';
  return text;
}

// The oldest sample's time of a reply, "YYYY-MM-DDTHH:MM:SSZ", as a query time text; and
// whether the reply was a full page.
struct Page {
  std::string oldest;
  bool full = false;
};

Page readPage(std::string_view reply) {
  Page page;
  const size_t at = reply.find(kTimeKey);
  if (at == std::string_view::npos || at + kTimeKey.size() + 19 > reply.size()) return page;
  std::string text(reply.substr(at + kTimeKey.size(), 19));
  text[4] = text[7] = '/';
  text[10] = ' ';
  page.oldest = std::move(text);
  page.full = countSamples(reply) >= kPageSize;
  return page;
}

struct PagingRun {
  chr::sys_seconds from, to;
  SteadyClock::time_point stopAt;
  size_t replies = 0;  // those complete before stopAt
};

asio::awaitable<void> pageBackwards(Socket ws, PagingRun& run, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int64_t> offset(0, (run.to - run.from).count());
  beast::flat_buffer reply;
  std::string before;
  while (SteadyClock::now() < run.stopAt) {
    if (before.empty()) before = queryTimeText(run.from + chr::seconds(offset(random)));
    co_await ask(ws, "earlier than " + before, reply);
    if (SteadyClock::now() <= run.stopAt) ++run.replies;
    const Page page = readPage(contents(reply));
    before = page.full ? page.oldest : std::string();
  }
  co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
}

using OnEnd = std::function<void(std::exception_ptr)>;

asio::awaitable<void> runPaging(const Options& options, PagingRun& run, const OnEnd& onEnd) {
  std::vector<Socket> sockets;
  sockets.reserve(static_cast<size_t>(options.clients));
  for (int i = 0; i < options.clients; ++i) sockets.push_back(co_await connect(options.port));
  run.stopAt = SteadyClock::now() + chr::seconds(options.seconds);
  auto executor = co_await asio::this_coro::executor;
  for (size_t i = 0; i < sockets.size(); ++i) {
    asio::co_spawn(executor, pageBackwards(std::move(sockets[i]), run, i + 1), onEnd);
  }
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
    if (arg == "--port") {
      ok = parseNumber(argv[++i], options.port);
    } else if (arg == "--repeat") {
      ok = parseNumber(argv[++i], options.repeat) && options.repeat > 0;
    } else if (arg == "--clients") {
      ok = parseNumber(argv[++i], options.clients) && options.clients > 0;
    } else if (arg == "--seconds") {
      ok = parseNumber(argv[++i], options.seconds) && options.seconds > 0;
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
  PagingRun run;
  if (paging) {
    auto from = corvane::clock::parseQueryTimeText(options.from);
    auto to = corvane::clock::parseQueryTimeText(options.to);
    if (options.seconds == 0 || !from || !to || to.value().wall < from.value().wall) {
      return usageError("paging needs --seconds and --from, --to as query time texts in order");
    }
    run.from = from.value().wall;
    run.to = to.value().wall;
  }
  if (!paging && options.commands.empty()) return usageError("no COMMAND given");

  asio::io_context io;
  std::exception_ptr failure;
  const OnEnd remember = [&failure](std::exception_ptr e) {
    if (e && !failure) failure = e;
  };
  if (paging) {
    asio::co_spawn(io, runPaging(options, run, remember), remember);
  } else {
    asio::co_spawn(io, runLatency(options), remember);
  }
  try {
    io.run();
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::cerr << "ws_load: " << e.what() << "\n";
    return 1;
  }
  if (paging) {
    std::printf("clients %d replies %zu seconds %d per_second %.1f\n", options.clients, run.replies,
                options.seconds, static_cast<double>(run.replies) / options.seconds);
  }
  return 0;
}
