#include "web/http_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/beast/core/buffers_to_string.hpp>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "support/http_test_server.h"

namespace corvane::web {
namespace {

using namespace std::chrono_literals;
using test::exchange;
using test::HttpTestServer;
using test::RawClient;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Collects log lines from any thread and waits for them.
class LogCapture {
 public:
  LogCapture() {
    log::setSink([this](std::string_view line) {
      std::lock_guard guard(mutex_);
      lines_.emplace_back(line);
      changed_.notify_all();
    });
  }
  ~LogCapture() { log::setSink({}); }

  // Waits until `n` lines contain `text`.
  bool waitFor(std::string_view text, size_t n = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return countLocked(text) >= n; });
  }
  // Everything captured, for failure messages.
  std::string all() {
    std::lock_guard guard(mutex_);
    std::string text;
    for (const auto& line : lines_) text += line;
    return text;
  }
  size_t count(std::string_view text) {
    std::lock_guard guard(mutex_);
    return countLocked(text);
  }

 private:
  [[nodiscard]] size_t countLocked(std::string_view text) const {
    size_t n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Answers every request with its method and target, and counts the requests it saw.
struct Echo {
  std::atomic<int> calls{0};
  Handler handler() {
    return [this](ResponseWriter& writer, const Request& request) {
      ++calls;
      http::response<http::string_body> response{http::status::ok, 11};
      response.body() = std::string(request.method_string()) + " " + std::string(request.target());
      writer.write(response);
    };
  }
};

TEST(HttpServerTest, KeepAliveFollowsTheRequest) {
  Echo echo;
  HttpTestServer server(echo.handler());
  struct Case {
    const char* request;
    const char* version;
    std::optional<std::string> connection;
    bool staysOpen;
  };
  const Case cases[] = {
      {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1", std::nullopt, true},
      {"GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1", "close", false},
      {"GET /a HTTP/1.0\r\n\r\n", "HTTP/1.0", std::nullopt, false},
      {"GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.0", "keep-alive", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    RawClient client(server.port());
    for (int round = 0; round < (c.staysOpen ? 2 : 1); ++round) {
      ASSERT_TRUE(client.send(c.request).ok());
      auto response = client.readResponse();
      ASSERT_TRUE(response) << response.error().text();
      EXPECT_EQ(response.value().version, c.version);
      EXPECT_EQ(response.value().status, 200);
      EXPECT_EQ(response.value().body, "GET /a");
      EXPECT_EQ(response.value().header("Connection"), c.connection);
      EXPECT_TRUE(response.value().header("Date"));
    }
    if (!c.staysOpen) {
      EXPECT_TRUE(client.waitClosed());
    }
  }
}

TEST(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Echo echo;
  HttpTestServer server(echo.handler());
  RawClient client(server.port());
  ASSERT_TRUE(client.send("GET /1 HTTP/1.1\r\n\r\nDELETE /2 HTTP/1.1\r\n\r\n").ok());
  EXPECT_EQ(client.readResponse().value().body, "GET /1");
  EXPECT_EQ(client.readResponse().value().body, "DELETE /2");
}

TEST(HttpServerTest, BodiesAreReadAndDroppedBeforeTheHandler) {
  Echo echo;
  HttpTestServer server(echo.handler());
  RawClient client(server.port());
  const std::string big(3 << 20, 'x');
  ASSERT_TRUE(client
                  .send("POST /big HTTP/1.1\r\nContent-Length: " + std::to_string(big.size()) +
                        "\r\n\r\n" + big)
                  .ok());
  EXPECT_EQ(client.readResponse().value().body, "POST /big");
  ASSERT_TRUE(client
                  .send("PUT /chunked HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\nTrailer: t\r\n\r\n")
                  .ok());
  EXPECT_EQ(client.readResponse().value().body, "PUT /chunked");

  // A client that waits for leave to send its body gets it first.
  ASSERT_TRUE(
      client.send("POST /wait HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n").ok());
  auto interim = client.readResponse();
  ASSERT_TRUE(interim) << interim.error().text();
  EXPECT_EQ(interim.value().status, 100);
  ASSERT_TRUE(client.send("body").ok());
  EXPECT_EQ(client.readResponse().value().body, "POST /wait");
  EXPECT_EQ(echo.calls, 3);
}

TEST(HttpServerTest, MalformedRequestsAreRefusedAndTheConnectionClosed) {
  Echo echo;
  HttpTestServer server(echo.handler());
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"garbage\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBig: " + std::string(1 << 20, 'a') + "\r\n\r\n", 431},
      // One value beyond what a header field can hold, within the limit for the whole header.
      {"GET / HTTP/1.1\r\nBig: " + std::string(70000, 'a') + "\r\n\r\n", 431},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: " + std::string(70000, 'a') +
           "\r\n\r\n",
       431},
      // RFC 9112: a coding the server does not know, or framing without chunked last, whose body
      // would otherwise be read as the next request; a field folded onto a second line.
      {"POST / HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, br, chunked\r\n\r\n0\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n", 400},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX-A: one\r\n two\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX-A: one\r\n\ttwo\r\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX-A:\r\n two\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    RawClient client(server.port());
    ASSERT_TRUE(client.send(c.request).ok());
    auto response = client.readResponse();
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response.value().status, c.status);
    EXPECT_EQ(response.value().header("Connection"), "close");
    EXPECT_EQ(response.value().header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(client.waitClosed());
  }
  EXPECT_EQ(echo.calls, 0);

  // A header just inside the limit is fine.
  std::string fields;
  for (int i = 0; i < 20; ++i)
    fields += "F" + std::to_string(i) + ": " + std::string(50000, 'a') + "\r\n";
  auto response = exchange(server.port(), "GET /x HTTP/1.1\r\n" + fields + "\r\n");
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response.value().status, 200);
  // So is a coding the server knows before the chunked one: the body is dropped, not decoded.
  response =
      exchange(server.port(),
               "POST /x HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response.value().body, "POST /x");
}

TEST(HttpServerTest, AHandlerThatThrowsEndsOnlyItsConnection) {
  LogCapture log;
  HttpTestServer server([](ResponseWriter& writer, const Request& request) {
    if (request.target() == "/boom") throw std::runtime_error("handler broke");
    http::response<http::string_body> response{http::status::ok, 11};
    response.body() = "fine";
    writer.write(response);
  });
  RawClient bystander(server.port());
  RawClient victim(server.port());
  ASSERT_TRUE(victim.send("GET /boom HTTP/1.1\r\n\r\n").ok());
  EXPECT_TRUE(victim.waitClosed());
  EXPECT_TRUE(log.waitFor("127.0.0.1:"));
  EXPECT_EQ(log.count("handler broke"), 1u);

  ASSERT_TRUE(bystander.send("GET /ok HTTP/1.1\r\n\r\n").ok());
  EXPECT_EQ(bystander.readResponse().value().body, "fine");
}

TEST(HttpServerTest, AHandlerThatWritesNothingGivesAnEmpty200) {
  HttpTestServer server([](ResponseWriter&, const Request&) {});
  RawClient client(server.port());
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n").ok());
    auto response = client.readResponse();
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response.value().status, 200);
    EXPECT_EQ(response.value().header("Content-Length"), "0");
    EXPECT_EQ(response.value().body, "");
  }
}

TEST(HttpServerTest, HeadGetsTheHeaderOnly) {
  HttpTestServer server([](ResponseWriter& writer, const Request&) {
    http::response<http::string_body> response{http::status::ok, 11};
    response.body() = "hello";
    writer.write(response);
  });
  RawClient client(server.port());
  ASSERT_TRUE(client.send("HEAD / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n").ok());
  auto head = client.readResponse(/*toHead=*/true);
  ASSERT_TRUE(head) << head.error().text();
  EXPECT_EQ(head.value().header("Content-Length"), "5");
  // Had the body gone out, it would stand where the next status line is read.
  auto get = client.readResponse();
  ASSERT_TRUE(get) << get.error().text();
  EXPECT_EQ(get.value().body, "hello");
}

TEST(HttpServerTest, AHandlerCanTakeTheConnectionOver) {
  HttpTestServer server([](ResponseWriter& writer, const Request&) -> boost::asio::awaitable<void> {
    Link& link = writer.takeOver();
    EXPECT_TRUE(writer.answered());
    const std::string reply = "taken:" + boost::beast::buffers_to_string(link.buffer().data());
    co_await link.writeAll(boost::asio::buffer(reply), 5s);
  });
  RawClient client(server.port());
  ASSERT_TRUE(client.send("GET /ws HTTP/1.1\r\n\r\nearly").ok());
  auto bytes = client.readBytes(11);
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(bytes.value(), "taken:early");
  EXPECT_TRUE(client.waitClosed());
}

size_t countEntries(const char* folder) {
  const auto entries = std::filesystem::directory_iterator(folder);
  return static_cast<size_t>(std::distance(begin(entries), end(entries)));
}

bool waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(HttpServerTest, FinishedConnectionsLeaveNoThreadOrSocketBehind) {
  Echo echo;
  HttpTestServer server(echo.handler());
  const size_t threads = countEntries("/proc/self/task");
  const size_t fds = countEntries("/proc/self/fd");
  for (int i = 0; i < 20; ++i) {
    RawClient client(server.port());
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n").ok());
    ASSERT_TRUE(client.readResponse());
  }
  EXPECT_TRUE(waitUntil([&] {
    return countEntries("/proc/self/task") == threads && countEntries("/proc/self/fd") == fds;
  }));
}

// Each limit of the listener, set short, ends the connection it acts on with its own log line.
TEST(HttpServerTest, EachLimitEndsItsConnectionWithItsLine) {
  const ServerOptions limits{.threads = 2,
                             .headerTimeout = 400ms,
                             .idleTimeout = 400ms,
                             .writeTimeout = 400ms,
                             .maxConnections = 100};
  const std::string big(48 << 20, 'b');  // more than the loopback's socket buffers take
  const Handler answer = [&big](ResponseWriter& writer, const Request& request) {
    http::response<http::string_body> response{http::status::ok, 11};
    if (request.target() == "/big") response.body() = big;
    writer.write(response);
  };
  struct Case {
    const char* name;
    std::function<void(RawClient&)> act;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"a header that never ends",
       [](RawClient& c) { ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: x\r\n").ok()); },
       "did not come within 400ms"},
      {"a header sent a byte at a time",
       [](RawClient& c) {
         const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: yes\r\n\r\n";
         for (const char byte : request) {
           if (!c.send(std::string_view(&byte, 1)).ok()) return;  // closed meanwhile
           std::this_thread::sleep_for(50ms);
         }
       },
       "did not come within 400ms"},
      {"a keep-alive connection left idle",
       [](RawClient& c) {
         ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n").ok());
         ASSERT_TRUE(c.readResponse());
       },
       "after 400ms idle"},
      {"an answer the client does not read",
       [](RawClient& c) { ASSERT_TRUE(c.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n").ok()); },
       "which took less than 16 KiB of its answer in 400ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    HttpTestServer server(answer, limits);
    RawClient client(server.port());
    c.act(client);
    EXPECT_TRUE(log.waitFor(c.line)) << log.all();
    EXPECT_TRUE(client.waitClosed(30s));
  }
}

// A client that takes a trickle of a long answer holds it, and its memory, no longer than one
// that takes nothing.
TEST(HttpServerTest, AnAnswerTakenInATrickleIsEnded) {
  LogCapture log;
  const std::string big(48 << 20, 'b');
  HttpTestServer server(
      [&big](ResponseWriter& writer, const Request&) {
        writer.write(http::response<http::string_body>{http::status::ok, 11, big});
      },
      {.threads = 1, .writeTimeout = 400ms});
  RawClient client(server.port());
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n").ok());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  const std::string line = "which took less than 16 KiB of its answer in 400ms";
  while (log.count(line) == 0 && std::chrono::steady_clock::now() < deadline) {
    if (!client.readBytes(512).ok()) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(log.count(line), 1u) << log.all();
}

// Unfinished headers from many clients cost the server its memory budget and no more: past it,
// the client holding the most is closed, and others are still served.
TEST(HttpServerTest, UnfinishedHeadersPastTheMemoryBudgetCloseTheLargest) {
  LogCapture log;
  Echo echo;
  HttpTestServer server(echo.handler(),
                        {.threads = 2, .maxConnections = 100, .memoryBudget = size_t{4} << 20});
  std::string header = "GET / HTTP/1.1\r\nHost: x\r\n";
  while (header.size() < (600 << 10)) header += "X-Pad: " + std::string(1000, 'p') + "\r\n";
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 12; ++i) {
    flood.push_back(std::make_unique<RawClient>(server.port()));
    if (!flood.back()->send(header).ok()) break;  // a closed one may refuse more bytes
  }
  EXPECT_TRUE(log.waitFor("the most of any, as the web front reached its memory budget of 4 MiB"))
      << log.all();
  size_t closed = 0;
  for (auto& client : flood) closed += client->waitClosed(200ms) ? 1 : 0;
  EXPECT_GE(closed, 5u);
  EXPECT_LT(closed, flood.size());
  Result<test::RawResponse> fresh = exchange(server.port(), "GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(fresh.ok()) << fresh.error().text();
  EXPECT_EQ(fresh.value().body, "GET /x");
}

TEST(HttpServerTest, PastTheConnectionLimitNewConnectionsGet503) {
  LogCapture log;
  Echo echo;
  HttpTestServer server(echo.handler(), {.threads = 2, .maxConnections = 2});
  RawClient first(server.port()), second(server.port());
  for (RawClient* open : {&first, &second}) {
    ASSERT_TRUE(open->send("GET /open HTTP/1.1\r\n\r\n").ok());
    ASSERT_TRUE(open->readResponse());
  }
  RawClient third(server.port());
  ASSERT_TRUE(third.send("GET /more HTTP/1.1\r\n\r\n").ok());
  auto refused = third.readResponse();
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_EQ(refused.value().status, 503);
  EXPECT_EQ(refused.value().body, "Service Unavailable\n");
  EXPECT_TRUE(third.waitClosed());
  EXPECT_TRUE(log.waitFor("2 connections are open, the most allowed"));
  // A crowd past the limit: each gets its 503, also once the refusals that linger are many.
  std::vector<std::unique_ptr<RawClient>> crowd;
  for (int i = 0; i < 100; ++i) {
    crowd.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(crowd.back()->send("GET /crowd HTTP/1.1\r\n\r\n").ok());
  }
  for (auto& client : crowd) {
    auto answer = client->readResponse();
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer.value().status, 503);
  }
  // Those already open are served as usual, and once one closes a new one is taken again.
  ASSERT_TRUE(first.send("GET /again HTTP/1.1\r\n\r\n").ok());
  EXPECT_EQ(first.readResponse().value().body, "GET /again");
  second.close();
  EXPECT_TRUE(waitUntil([&] {
    auto late = exchange(server.port(), "GET /late HTTP/1.0\r\n\r\n");
    return late && late.value().status == 200;
  }));
}

TEST(HttpServerTest, OneSourcePastItsCapGets503WhileOthersAreServed) {
  LogCapture log;
  Echo echo;
  // 127.0.0.3 stands for a proxy: uncapped.
  HttpTestServer server(echo.handler(),
                        {.threads = 2,
                         .maxConnections = 100,
                         .maxConnectionsPerAddress = 3,
                         .uncapped = AddressRanges::parse({"127.0.0.3"}, "uncapped").value()});
  const auto served = [&](const char* from) {
    auto client = std::make_unique<RawClient>(server.port(), "127.0.0.1", from);
    EXPECT_TRUE(client->send("GET /a HTTP/1.1\r\n\r\n").ok());
    auto response = client->readResponse();
    return std::pair(std::move(client), response ? response.value().status : 0);
  };
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 3; ++i) {
    auto [client, status] = served("127.0.0.2");
    EXPECT_EQ(status, 200);
    held.push_back(std::move(client));
  }
  // The crowd's fourth, and its reconnects, get 503 with their line; another source, the proxy
  // and the others already open are served.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(served("127.0.0.2").second, 503);
  EXPECT_TRUE(
      log.waitFor("http: 127.0.0.2 has 3 connections open, the most one address may "
                  "have; its new ones get 503 until some close"));
  EXPECT_EQ(served("127.0.0.4").second, 200);
  for (int i = 0; i < 5; ++i) held.push_back(served("127.0.0.3").first);
  EXPECT_EQ(served("127.0.0.3").second, 200);
  ASSERT_TRUE(held.front()->send("GET /again HTTP/1.1\r\n\r\n").ok());
  EXPECT_EQ(held.front()->readResponse().value().status, 200);
  // Once one of the crowd's closes, the source gets one again.
  held.front()->close();
  EXPECT_TRUE(waitUntil([&] { return served("127.0.0.2").second == 200; }));
}

TEST(HttpServerTest, PeersOutsideTheAllowedRangesAreClosedUnanswered) {
  LogCapture log;
  Echo echo;
  HttpTestServer server(
      echo.handler(),
      {.threads = 1, .allowed = AddressRanges::parse({"127.0.0.1"}, "allowed").value()});
  RawClient outside(server.port(), "127.0.0.1", "127.0.0.2");
  ASSERT_TRUE(outside.send("GET /a HTTP/1.1\r\n\r\n").ok());
  EXPECT_FALSE(outside.readResponse());
  EXPECT_TRUE(
      log.waitFor("http: closed a connection from 127.0.0.2, an address not allowed on "
                  "127.0.0.1:"));
  auto inside = exchange(server.port(), "GET /a HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(inside) << inside.error().text();
  EXPECT_EQ(inside.value().status, 200);
  EXPECT_EQ(echo.calls, 1);
}

TEST(HttpServerTest, OnlyATrustedProxyNamesTheClientAndTheHost) {
  LogCapture log;
  const Handler answer = [](ResponseWriter& writer, const Request& request) {
    http::response<http::string_body> response{http::status::ok, 11};
    response.body() = std::string(request[http::field::host]);
    writer.write(response);
    if (request.target() == "/fail") throw std::runtime_error("failed");
  };
  HttpTestServer server(
      answer,
      {.threads = 1, .trustedProxies = AddressRanges::parse({"127.0.0.1"}, "proxies").value()});
  const std::string forwarded =
      "Host: 127.0.0.1\r\nX-Forwarded-For: 203.0.113.9\r\nX-Forwarded-Host: status.example\r\n\r\n";
  struct Case {
    const char* from;
    const char* host;    // as the handler sees it
    const char* client;  // in the handler's failure line
  };
  const Case cases[] = {
      {"127.0.0.1", "status.example", "serving 203.0.113.9: failed"},
      {"127.0.0.2", "127.0.0.1", "serving 127.0.0.2:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    RawClient client(server.port(), "127.0.0.1", c.from);
    ASSERT_TRUE(client.send("GET /host HTTP/1.1\r\n" + forwarded).ok());
    EXPECT_EQ(client.readResponse().value().body, c.host);
    ASSERT_TRUE(client.send("GET /fail HTTP/1.1\r\n" + forwarded).ok());
    EXPECT_TRUE(log.waitFor(c.client)) << log.all();
  }
  // Garbage from the proxy: ignored, and said once.
  for (int i = 0; i < 3; ++i) {
    auto response = exchange(
        server.port(), "GET /host HTTP/1.1\r\nHost: h\r\nX-Forwarded-For: 1.2.3.4\\x\r\n\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response.value().body, "h");
  }
  EXPECT_EQ(log.count("http: ignored what the proxy 127.0.0.1:"), 1u) << log.all();
  EXPECT_EQ(log.count("X-Forwarded-For: 1.2.3.4\\\\x (said once)"), 1u) << log.all();
}

TEST(HttpServerTest, ListenFailuresNameOperationAddressAndReason) {
  Server taken([](ResponseWriter&, const Request&) {});
  ASSERT_TRUE(taken.listen("127.0.0.1:0").ok());
  const std::string inUse = "127.0.0.1:" + std::to_string(taken.port());
  struct Case {
    std::string address;
    std::string error;
  };
  const Case cases[] = {
      {inUse, "listen tcp " + inUse + ": bind: address already in use"},
      {":::80", "listen tcp: address :::80: too many colons in address"},
      {"0.0.0.0:-1", "listen tcp: address 0.0.0.0:-1: invalid port"},
      {"0.0.0.0:65536", "listen tcp: address 0.0.0.0:65536: invalid port"},
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"[::1:80", "listen tcp: address [::1:80: missing ']' in address"},
  };
  for (const Case& c : cases) {
    Server server([](ResponseWriter&, const Request&) {});
    const Status failed = server.listen(c.address);
    ASSERT_FALSE(failed.ok()) << c.address;
    EXPECT_EQ(failed.error().text(), c.error);
  }
  Server server([](ResponseWriter&, const Request&) {});
  const Status failed = server.listen("no-such-host.invalid:80");
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().text(), StartsWith("listen tcp: lookup no-such-host.invalid: "));
}

bool ipv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

TEST(HttpServerTest, ListenAddressForms) {
  struct Case {
    const char* address;
    std::vector<const char*> reachableOn;
  };
  const bool v6 = ipv6Loopback();
  const Case cases[] = {
      {"localhost:0", {"127.0.0.1"}},
      {"127.0.0.1:0", {"127.0.0.1"}},
      {":0", v6 ? std::vector{"127.0.0.1", "::1"} : std::vector{"127.0.0.1"}},
      {"0.0.0.0:0", v6 ? std::vector{"127.0.0.1", "::1"} : std::vector{"127.0.0.1"}},
      {"[::]:0", {"127.0.0.1", "::1"}},
      {"[::1]:0", {"::1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    if (!v6 && std::string_view(c.address).find('[') != std::string_view::npos) continue;
    Server server([](ResponseWriter&, const Request&) {});
    ASSERT_TRUE(server.listen(c.address).ok());
    std::thread serving([&] { (void)server.serve(); });
    for (const char* host : c.reachableOn) {
      RawClient client(server.port(), host);
      ASSERT_TRUE(client.connected()) << host;
      ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n").ok());
      auto response = client.readResponse();
      ASSERT_TRUE(response) << host << ": " << response.error().text();
      EXPECT_EQ(response.value().status, 200);
    }
    server.close();
    serving.join();
  }
}

// Takes every free descriptor below a lowered limit, so that the server cannot accept.
class DescriptorExhaustion {
 public:
  DescriptorExhaustion() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::dup(0)) >= 0;) held_.push_back(fd);
  }
  ~DescriptorExhaustion() {
    for (const int fd : held_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

// A socket made before descriptors run out, connected once they have.
int connectLater(uint16_t port, const std::function<void()>& meanwhile) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  meanwhile();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST(HttpServerTest, AcceptFailuresBackOffAndStartOverAfterASuccess) {
  ASSERT_LT(countEntries("/proc/self/fd"), 200u);
  LogCapture log;
  HttpTestServer server([](ResponseWriter&, const Request&) {});
  const std::string line =
      "http: Accept error: accept tcp 127.0.0.1:" + std::to_string(server.port()) +
      ": accept: too many open files; retrying in ";
  const size_t idle = countEntries("/proc/self/fd");
  for (int round = 1; round <= 2; ++round) {
    // A request served now means an accept has just succeeded, ending any earlier back-off.
    // The server's side of it must be closed before descriptors run out, or the next accept
    // takes its slot.
    ASSERT_TRUE(exchange(server.port(), "GET / HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(waitUntil([&] { return countEntries("/proc/self/fd") == idle; }));
    int fd = -1;
    {
      // An accept blocked since before descriptors ran out still holds the one it reserved:
      // the connection made now releases it, and the accepts after it fail.
      std::optional<DescriptorExhaustion> exhausted;
      fd = connectLater(server.port(), [&] { exhausted.emplace(); });
      ASSERT_TRUE(log.waitFor(line + "5ms\n", round)) << log.all();
      if (round == 1) {
        for (const char* pause : {"10ms\n", "20ms\n", "640ms\n", "1s\n"}) {
          ASSERT_TRUE(log.waitFor(line + pause)) << log.all();
        }
      }
    }
    // Descriptors are back; the connection is served whenever it was accepted.
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    char reply[12] = {};
    EXPECT_EQ(::read(fd, reply, sizeof reply), static_cast<ssize_t>(sizeof reply));
    EXPECT_EQ(std::string(reply, sizeof reply), "HTTP/1.0 200");
    ::close(fd);
  }
}

}  // namespace
}  // namespace corvane::web
