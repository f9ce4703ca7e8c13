#include "fuzz_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/log.h"

namespace corvane::fuzz {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int waitMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The outcome of a connect that a signal (libFuzzer's timer) interrupted: it goes on by itself.
int finishConnect(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, waitMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

// Reads until the other side closes or `deadline` passes; false when it passes first.
bool readToEnd(int fd, Clock::time_point deadline) {
  char scratch[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs(deadline));
    if (ready == 0) return false;
    if (ready < 0 && errno != EINTR) return true;
    const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

}  // namespace

void quietLog() {
  log::setSink([](std::string_view) {});
}

void finding(std::string_view why) {
  std::fprintf(stderr, "fuzz finding: %.*s\n", static_cast<int>(why.size()), why.data());
  std::abort();
}

std::string makeTempDir() {
  static std::vector<std::string> made;  // removed at exit, in the order made
  std::string pattern = (fs::temp_directory_path() / "corvane-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) finding("cannot make a temporary folder");
  if (made.empty()) {
    std::atexit([] {
      std::error_code ignored;
      for (const auto& dir : made) fs::remove_all(dir, ignored);
    });
  }
  made.push_back(pattern);
  return pattern;
}

LoopbackClient::LoopbackClient(uint16_t port) {
  const sockaddr_in address = loopback(port);
  const auto deadline = Clock::now() + kWaitBound;
  for (;;) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int error = fd_ < 0 ? errno : 0;
    if (error == 0 &&
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      error = errno == EINTR ? finishConnect(fd_, deadline) : errno;
    }
    if (error == 0) return;
    ::close(fd_);
    // Other loads on the machine may hold every local port for a moment; a refusal is the
    // server's fault.
    if (error != EADDRNOTAVAIL || Clock::now() > deadline) {
      finding(std::string("cannot connect to the server on the loopback: ") + std::strerror(error));
    }
    std::this_thread::sleep_for(10ms);
  }
}

LoopbackClient::~LoopbackClient() {
  // Closed with a reset, not a FIN: a client that closes first keeps its port in TIME_WAIT for a
  // minute, and thousands of conversations a second would use up the loopback's ports.
  const linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd_);
}

LoopbackClient::Readiness LoopbackClient::wait(bool pending, Clock::time_point deadline) {
  pollfd p{fd_, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0};
  int ready;
  do {
    ready = ::poll(&p, 1, waitMs(deadline));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return {};
  return {(p.revents & (POLLIN | POLLHUP | POLLERR)) != 0, (p.revents & POLLOUT) != 0};
}

bool LoopbackClient::drain() {
  char scratch[4096];
  const ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
  if (n > 0) {
    received_.append(scratch, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  peerClosed_ = true;
  return false;
}

bool LoopbackClient::send(std::string_view bytes) {
  const auto deadline = Clock::now() + kWaitBound;
  while (!bytes.empty()) {
    if (peerClosed_) return false;
    const Readiness ready = wait(true, deadline);
    if (!ready.readable && !ready.writable) finding("the server stopped reading a request");
    if (ready.readable) drain();
    if (!ready.writable) continue;
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;  // the server closed the connection before taking everything
    }
  }
  return true;
}

bool LoopbackClient::readUntil(std::string_view marker) {
  const auto deadline = Clock::now() + kWaitBound;
  while (received_.find(marker) == std::string::npos) {
    if (peerClosed_) return false;
    const Readiness ready = wait(false, deadline);
    if (!ready.readable && !ready.writable) finding("the server did not answer");
    if (ready.readable) drain();
  }
  return true;
}

void LoopbackClient::finish() {
  ::shutdown(fd_, SHUT_WR);
  if (!peerClosed_ && !readToEnd(fd_, Clock::now() + kWaitBound)) {
    finding("the server kept the connection open after the client had finished");
  }
}

ScriptedPeer::ScriptedPeer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    finding("cannot listen on the loopback");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ScriptedPeer::~ScriptedPeer() {
  ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
  thread_.join();
  ::close(listener_);
}

void ScriptedPeer::setScript(std::string script) {
  std::lock_guard guard(mutex_);
  script_ = std::move(script);
}

void ScriptedPeer::serve() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::string script;
    {
      std::lock_guard guard(mutex_);
      script = script_;
    }
    const auto deadline = Clock::now() + kWaitBound;
    std::string_view rest = script;
    while (!rest.empty()) {
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the system hung up early: it has read what it wanted
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    if (!readToEnd(fd, deadline)) finding("the system kept its connection open after the answer");
    ::close(fd);
  }
}

}  // namespace corvane::fuzz
