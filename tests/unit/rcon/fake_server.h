#pragma once
// A scripted RCON peer on 127.0.0.1 for the client and poller tests. Every accepted connection
// runs the session function on a thread of its own; all waits are bounded.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rcon/packet.h"

namespace corvane::rcon::testing {

class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  // The next whole request, or none when the client closed, the stream broke or 5 s passed.
  std::optional<Pkg> read();
  void write(std::string_view bytes);
  void answer(int32_t id, int32_t type, std::string_view body);
  // Answers a login as accepted (true) or refused, after reading it.
  bool login(bool accept = true);

 private:
  int fd_;
  std::string received_;
};

class FakeServer {
 public:
  using Session = std::function<void(Peer&)>;
  explicit FakeServer(Session session);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] uint16_t port() const { return port_; }
  [[nodiscard]] int accepted() const { return accepted_; }

 private:
  void acceptLoop();

  Session session_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<int> peers_;
  std::vector<std::thread> sessions_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 where nothing listens.
uint16_t closedPort();

}  // namespace corvane::rcon::testing
