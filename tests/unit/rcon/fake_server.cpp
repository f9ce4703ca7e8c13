#include "fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace corvane::rcon::testing {
namespace {

int listenOnLoopback(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

std::optional<Pkg> Peer::read() {
  for (;;) {
    auto taken = takePkg(received_);
    if (!taken) return std::nullopt;
    if (taken.value()) return *taken.value();
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    received_.append(chunk, static_cast<size_t>(n));
  }
}

void Peer::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void Peer::answer(int32_t id, int32_t type, std::string_view body) {
  write(encodePkg(id, type, body).value());
}

bool Peer::login(bool accept) {
  auto request = read();
  if (!request) return false;
  answer(accept ? request->ID : -1, SERVERDATA_AUTH_RESPONSE, "");
  return accept;
}

FakeServer::FakeServer(Session session) : session_(std::move(session)) {
  listener_ = listenOnLoopback(port_);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeServer::~FakeServer() {
  stopping_ = true;
  acceptor_.join();
  {
    std::lock_guard guard(mutex_);
    for (const int fd : peers_) ::shutdown(fd, SHUT_RDWR);  // wakes sessions that wait
  }
  for (auto& session : sessions_) session.join();
  for (const int fd : peers_) ::close(fd);
  ::close(listener_);
}

void FakeServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++accepted_;
    std::lock_guard guard(mutex_);
    peers_.push_back(fd);
    sessions_.emplace_back([this, fd] {
      Peer peer(fd);
      session_(peer);
      ::shutdown(fd, SHUT_RDWR);  // the session's end closes the connection for the client
    });
  }
}

uint16_t closedPort() {
  uint16_t port = 0;
  ::close(listenOnLoopback(port));
  return port;
}

}  // namespace corvane::rcon::testing
