#include "cli/health_probe.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <string_view>

#include "common/host_port.h"
#include "web/listen_address.h"

namespace corvane::cli {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;  // NOLINT(readability-identifier-naming): Asio's own name
using boost::system::error_code;

HealthAnswer probeHealth(const config::WebConfig& web, std::chrono::milliseconds limit) {
  asio::io_context io;
  const std::string address = hostPortText(web.Host, web.Port);
  const Result<web::ListenTarget> target = web::resolveListenAddress(io, address);
  if (!target) return {false, "unhealthy: " + target.error().text()};
  tcp::endpoint endpoint = target.value().endpoint;
  // A listener on every address is reached over this machine's loopback.
  if (endpoint.address().is_unspecified()) {
    endpoint.address(endpoint.address().is_v4() || target.value().everyAddress
                         ? asio::ip::address(asio::ip::address_v4::loopback())
                         : asio::ip::address(asio::ip::address_v6::loopback()));
  }
  const std::string url = "http://" + web::addressText(endpoint) + "/";
  const std::string request = "GET /api/?type=server_info HTTP/1.1\r\nHost: " +
                              web::addressText(endpoint) + "\r\nConnection: close\r\n\r\n";

  tcp::socket socket(io);
  std::string received;
  error_code failure = asio::error::timed_out;
  socket.async_connect(endpoint, [&](const error_code& connected) {
    if (connected) {
      failure = connected;
      return;
    }
    asio::async_write(socket, asio::buffer(request), [&](const error_code& written, size_t) {
      if (written) {
        failure = written;
        return;
      }
      asio::async_read_until(socket, asio::dynamic_buffer(received, 4096), "\r\n",
                             [&](const error_code& read, size_t) { failure = read; });
    });
  });
  io.run_for(limit);
  if (failure == asio::error::timed_out) return {false, "unhealthy: " + url + " gave no answer"};
  if (failure) return {false, "unhealthy: " + url + ": " + web::reasonOf(failure)};

  // "HTTP/1.1 200 OK"
  const std::string_view line = std::string_view(received).substr(0, received.find("\r\n"));
  int status = 0;
  if (line.starts_with("HTTP/1.") && line.size() >= 12) {
    std::from_chars(line.data() + 9, line.data() + 12, status);
  }
  if (status == 0) return {false, "unhealthy: " + url + " did not answer HTTP"};
  const std::string answered = url + " answered " + std::to_string(status);
  return status < 500 ? HealthAnswer{true, "healthy: " + answered}
                      : HealthAnswer{false, "unhealthy: " + answered};
}

}  // namespace corvane::cli
