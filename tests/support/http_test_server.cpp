#include "http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/string.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/errno_text.h"

namespace corvane::test {

namespace chr = std::chrono;

HttpTestServer::HttpTestServer(web::Handler handler, web::ServerOptions options)
    : server_(std::move(handler), std::move(options)) {
  if (Status status = server_.listen("127.0.0.1:0"); !status.ok()) {
    std::fprintf(stderr, "HttpTestServer: %s\n", status.error().text().c_str());
    std::abort();
  }
  port_ = server_.port();
  thread_ = std::thread([this] { (void)server_.serve(); });
}

HttpTestServer::HttpTestServer(const web::Router& router)
    : HttpTestServer([&router](web::ResponseWriter& writer, const web::Request& request) {
        return router.serve(writer, request);
      }) {}

HttpTestServer::~HttpTestServer() {
  server_.close();
  thread_.join();
}

std::optional<std::string> RawResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (boost::beast::iequals(key, name)) return value;
  }
  return std::nullopt;
}

size_t RawResponse::count(std::string_view name) const {
  size_t n = 0;
  for (const auto& entry : headers) n += boost::beast::iequals(entry.first, name) ? 1 : 0;
  return n;
}

RawClient::RawClient(uint16_t port, std::string_view host, std::string_view from) {
  sockaddr_storage address{};
  socklen_t length = 0;
  const std::string text(host);
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      ::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
             ::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    return;
  }
  fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && !from.empty()) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (::inet_pton(AF_INET, std::string(from).c_str(), &source.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      close();
      return;
    }
  }
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) close();
}

RawClient::~RawClient() { close(); }

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (fd_ < 0) return Error("not connected");
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) return Error("send: " + errnoText(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status();
}

Status RawClient::fill(chr::steady_clock::time_point deadline) {
  if (fd_ < 0) return Error("not connected");
  if (peerClosed_) return Error("connection closed");
  const auto left = chr::duration_cast<chr::milliseconds>(deadline - chr::steady_clock::now());
  pollfd p{fd_, POLLIN, 0};
  if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
    return Error("timed out");
  }
  char buffer[16384];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    peerClosed_ = true;
    return Error(n == 0 ? "connection closed" : "recv: " + errnoText(errno));
  }
  pending_.append(buffer, static_cast<size_t>(n));
  return Status();
}

Result<std::string> RawClient::line(chr::steady_clock::time_point deadline) {
  size_t end;
  while ((end = pending_.find("\r\n")) == std::string::npos) {
    if (Status failed = fill(deadline); !failed.ok()) return failed.error();
  }
  std::string text = pending_.substr(0, end);
  pending_.erase(0, end + 2);
  return text;
}

Result<std::string> RawClient::readBytes(size_t n, chr::milliseconds timeout) {
  const auto deadline = chr::steady_clock::now() + timeout;
  while (pending_.size() < n) {
    if (Status failed = fill(deadline); !failed.ok()) return failed.error();
  }
  std::string bytes = pending_.substr(0, n);
  pending_.erase(0, n);
  return bytes;
}

Status RawClient::readHeaders(RawResponse& response, chr::steady_clock::time_point deadline) {
  for (;;) {
    auto header = line(deadline);
    if (!header) return header.error();
    if (header.value().empty()) return Status();
    const size_t colon = header.value().find(':');
    if (colon == std::string::npos) return Error("bad header line: " + header.value());
    std::string value = header.value().substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    response.headers.emplace_back(header.value().substr(0, colon), value);
  }
}

Status RawClient::readChunks(RawResponse& response, chr::steady_clock::time_point deadline) {
  for (;;) {
    auto size = line(deadline);
    if (!size) return size.error();
    const size_t n = std::strtoul(size.value().c_str(), nullptr, 16);
    if (n == 0) break;
    auto chunk = readBytes(
        n + 2, chr::duration_cast<chr::milliseconds>(deadline - chr::steady_clock::now()));
    if (!chunk) return chunk.error();
    response.body.append(chunk.value(), 0, n);
  }
  for (;;) {  // trailers, then the blank line
    auto trailer = line(deadline);
    if (!trailer) return trailer.error();
    if (trailer.value().empty()) return Status();
  }
}

Result<RawResponse> RawClient::readResponse(bool toHead, chr::milliseconds timeout) {
  const auto deadline = chr::steady_clock::now() + timeout;
  auto statusLine = line(deadline);
  if (!statusLine) return statusLine.error();
  RawResponse response;
  const std::string& text = statusLine.value();
  const size_t first = text.find(' ');
  if (first == std::string::npos || text.size() < first + 4) {
    return Error("bad status line: " + text);
  }
  response.version = text.substr(0, first);
  response.status = std::atoi(text.substr(first + 1, 3).c_str());
  response.reason = text.size() > first + 5 ? text.substr(first + 5) : "";
  if (Status status = readHeaders(response, deadline); !status.ok()) return status.error();

  const int status = response.status;
  if (toHead || (status >= 100 && status < 200) || status == 204 || status == 304) {
    return response;
  }
  const auto encoding = response.header("Transfer-Encoding");
  if (encoding && boost::beast::iequals(*encoding, "chunked")) {
    if (Status status = readChunks(response, deadline); !status.ok()) return status.error();
    return response;
  }
  if (const auto length = response.header("Content-Length")) {
    auto body =
        readBytes(std::strtoull(length->c_str(), nullptr, 10),
                  chr::duration_cast<chr::milliseconds>(deadline - chr::steady_clock::now()));
    if (!body) return body.error();
    response.body = std::move(body.value());
    return response;
  }
  while (fill(deadline).ok()) {
  }
  if (!peerClosed_) return Error("timed out waiting for the end of the body");
  response.body = std::move(pending_);
  pending_.clear();
  return response;
}

bool RawClient::waitClosed(chr::milliseconds timeout) {
  const auto deadline = chr::steady_clock::now() + timeout;
  while (fill(deadline).ok()) pending_.clear();
  return peerClosed_;
}

Result<RawResponse> exchange(uint16_t port, std::string_view request, bool toHead) {
  RawClient client(port);
  if (!client.connected()) return Error("cannot connect");
  if (Status failed = client.send(request); !failed.ok()) return failed.error();
  return client.readResponse(toHead);
}

}  // namespace corvane::test
