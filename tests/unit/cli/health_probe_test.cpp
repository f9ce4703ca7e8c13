#include "cli/health_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <thread>

namespace corvane::cli {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;  // NOLINT(readability-identifier-naming): Asio's own name
using ::testing::StartsWith;

// A listener on 127.0.0.1 that reads one request's header and answers it with `answer` as it is
// (nothing at all for an empty one, holding the connection until the test ends).
class CannedPeer {
 public:
  explicit CannedPeer(std::string answer) : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this, answer = std::move(answer)] {
      boost::system::error_code ec;
      socket_ = acceptor_.accept(ec);
      if (ec) return;
      std::string request;
      asio::read_until(socket_, asio::dynamic_buffer(request), "\r\n\r\n", ec);
      if (!answer.empty()) asio::write(socket_, asio::buffer(answer), ec);
    });
  }
  ~CannedPeer() {
    thread_.join();
    boost::system::error_code ec;
    socket_.close(ec);
  }
  [[nodiscard]] config::WebConfig web() const {
    config::WebConfig web;
    web.Host = "0.0.0.0";  // every address: probed over loopback
    web.Port = acceptor_.local_endpoint().port();
    return web;
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket socket_{io_};
  std::thread thread_;
};

TEST(HealthProbe, AnyAnswerBelow500IsHealthy) {
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "healthy: "},
      {"HTTP/1.0 401 Unauthorized\r\n\r\n", "healthy: "},
      {"HTTP/1.1 503 Service Unavailable\r\n\r\n", "unhealthy: "},
      {"SSH-2.0-OpenSSH_9.2\r\n", "unhealthy: "},
  };
  for (const auto& [answer, verdict] : cases) {
    CannedPeer peer(answer);
    const config::WebConfig web = peer.web();
    const HealthAnswer got = probeHealth(web);
    EXPECT_EQ(got.healthy, verdict == "healthy: ") << answer;
    const std::string url = "http://127.0.0.1:" + std::to_string(web.Port) + "/";
    EXPECT_THAT(got.text, StartsWith(verdict + url)) << answer;
  }
}

TEST(HealthProbe, SilenceAndRefusalAreUnhealthy) {
  config::WebConfig refused;
  {
    CannedPeer silent("");
    refused = silent.web();
    const HealthAnswer got = probeHealth(silent.web(), std::chrono::milliseconds(200));
    EXPECT_FALSE(got.healthy);
    EXPECT_THAT(got.text, ::testing::EndsWith(" gave no answer"));
  }
  const HealthAnswer got = probeHealth(refused);  // nothing listens there any more
  EXPECT_FALSE(got.healthy);
  EXPECT_THAT(got.text, ::testing::EndsWith(": connection refused"));
}

}  // namespace
}  // namespace corvane::cli
