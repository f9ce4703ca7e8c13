#include "robot_endpoint.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <optional>

namespace corvane::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

struct RobotEndpoint::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> ssl;

  // One request and its answer on `stream`, which is closed afterwards.
  template <class Stream>
  void exchange(Stream& stream, RobotEndpoint& robot) {
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code ec;
    http::read(stream, buffer, request, ec);
    if (ec) return;
    const RobotAnswer& answer = robot.answer_;
    std::string refused;
    {
      std::unique_lock lock(robot.mutex_);
      RobotRequest seen{std::string(request.method_string()),
                        std::string(request.target()),
                        std::string(request[http::field::content_type]),
                        request.body(),
                        {}};
      for (const auto& field : request) {
        seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      if (answer.refuse) refused = answer.refuse(seen);
      robot.requests_.push_back(std::move(seen));
      robot.changed_.notify_all();
      if (robot.answer_.hang) {
        robot.changed_.wait(lock, [&] { return robot.stopping_; });
        return;
      }
    }
    http::response<http::string_body> response{
        static_cast<http::status>(refused.empty() ? answer.status : 400), request.version()};
    response.set(http::field::content_type, refused.empty() ? answer.contentType : "text/plain");
    if (!answer.location.empty()) response.set(http::field::location, answer.location);
    response.body() = refused.empty() ? answer.body : refused;
    response.keep_alive(false);
    response.prepare_payload();
    http::write(stream, response, ec);
  }
};

RobotEndpoint::RobotEndpoint(RobotAnswer answer, const RobotTls& tls)
    : impl_(std::make_unique<Impl>()), answer_(std::move(answer)), tls_(!tls.certFile.empty()) {
  // The robot is reached directly, whatever proxy the host sets for its clients.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): tests make their endpoints before the clients run.
  setenv("no_proxy", "127.0.0.1", 1);
  if (tls_) {
    impl_->ssl.emplace(asio::ssl::context::tls_server);
    impl_->ssl->use_certificate_chain_file(tls.certFile);
    impl_->ssl->use_private_key_file(tls.keyFile, asio::ssl::context::pem);
  }
  const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(loopback.protocol());
  impl_->acceptor.bind(loopback);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  thread_ = std::thread([this] { serve(); });
}

RobotEndpoint::~RobotEndpoint() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Wakes the accept call, which then sees the stop.
  tcp::socket wake(impl_->io);
  boost::system::error_code ec;
  wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  thread_.join();
}

void RobotEndpoint::serve() {
  while (true) {
    tcp::socket socket(impl_->io);
    boost::system::error_code ec;
    impl_->acceptor.accept(socket, ec);
    {
      std::lock_guard guard(mutex_);
      if (stopping_) return;
    }
    if (ec) continue;
    if (!tls_) {
      impl_->exchange(socket, *this);
      continue;
    }
    asio::ssl::stream<tcp::socket&> stream(socket, *impl_->ssl);
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (!ec) impl_->exchange(stream, *this);
  }
}

std::string RobotRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (boost::beast::iequals(field, name)) return value;
  }
  return {};
}

std::string RobotEndpoint::base() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string RobotEndpoint::url() const { return base() + "/robot/send"; }

std::vector<RobotRequest> RobotEndpoint::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

bool RobotEndpoint::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

RobotTls makeLoopbackCertificate(const std::string& dir) {
  RobotTls files{dir + "/cert.pem", dir + "/key.pem"};
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      files.keyFile + "' -out '" + files.certFile + "' >/dev/null 2>&1";
  // NOLINTNEXTLINE(concurrency-mt-unsafe): run in a test's set-up, before it starts a thread.
  if (std::system(command.c_str()) != 0) return {};
  return files;
}

}  // namespace corvane::test
