#include "server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

#include "rcon/packet.h"

namespace gamesim {
namespace {

using corvane::rcon::SERVERDATA_AUTH;
using corvane::rcon::SERVERDATA_AUTH_RESPONSE;
using corvane::rcon::SERVERDATA_EXECCOMMAND;
using corvane::rcon::SERVERDATA_RESPONSE_VALUE;

constexpr double kSecondsPerStep = 5;
constexpr auto kSplitPause = std::chrono::milliseconds(30);

// One line on standard error, stamped with the wall-clock time to the millisecond.
void note(const std::string& text) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(ms));
  std::cerr << "[gamesim " << stamp << "] " << text << std::endl;
}

std::string errnoText() { return std::error_code(errno, std::generic_category()).message(); }

// Standard output carries the lines a driving test waits for.
void reply(const std::string& line) { std::cout << line << std::endl; }

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<int> parseInt(const std::string& text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<bool> parseSwitch(const std::string& text) {
  if (text == "on") return true;
  if (text == "off") return false;
  return std::nullopt;
}

}  // namespace

Server::Server(Options options)
    : options_(std::move(options)), world_(options_.seed, options_.maxPlayers) {
  world_.forceTps(options_.tps);
  if (options_.players) world_.setOnline(*options_.players);
}

bool Server::openListener() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(options_.port);
  const int rc = ::getaddrinfo(options_.host.empty() ? nullptr : options_.host.c_str(),
                               port.c_str(), &hints, &found);
  if (rc != 0) {
    note("cannot resolve " + options_.host + ": " + ::gai_strerror(rc));
    return false;
  }
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  const int one = 1;
  bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
            ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 16) == 0;
  ::freeaddrinfo(found);
  if (!ok) {
    note("cannot listen on " + options_.host + ":" + port + ": " + errnoText());
    if (fd >= 0) ::close(fd);
    return false;
  }
  // With port 0 the kernel picked one; keep it, so that "up" after "down" comes back on it.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
    options_.port =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  }
  listener_ = fd;
  return true;
}

void Server::closeListener() {
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

int Server::run() {
  if (!openListener()) return 1;
  reply("listening on " + options_.host + ":" + std::to_string(options_.port));
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<int> ids;  // the client behind each entry; 0 for the listener, -1 for stdin
    watched(fds, ids);
    if (::poll(fds.data(), fds.size(), flushDelayed()) < 0) {
      if (errno == EINTR) continue;
      note(std::string("poll failed: ") + errnoText());
      return 1;
    }
    // A control line may close the listener or clients, so each entry is looked up again.
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      if (ids[i] == 0) {
        if (listener_ == fds[i].fd) acceptClient();
      } else if (ids[i] == -1) {
        readControl();
      } else if (auto it = clients_.find(ids[i]); it != clients_.end()) {
        if (!serve(it->first, it->second)) closeClient(it->first);
      }
    }
  }
}

void Server::watched(std::vector<pollfd>& fds, std::vector<int>& ids) const {
  if (listener_ >= 0) {
    fds.push_back({listener_, POLLIN, 0});
    ids.push_back(0);
  }
  if (stdinOpen_) {
    fds.push_back({STDIN_FILENO, POLLIN, 0});
    ids.push_back(-1);
  }
  for (const auto& [id, client] : clients_) {
    fds.push_back({client.fd, POLLIN, 0});
    ids.push_back(id);
  }
}

void Server::readControl() {
  char chunk[1024];
  const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
  if (n <= 0) {
    stdinOpen_ = false;  // a demo run has no control input; keep serving
    return;
  }
  stdinBuffer_.append(chunk, static_cast<size_t>(n));
  for (size_t end; (end = stdinBuffer_.find('\n')) != std::string::npos;) {
    const std::string line = stdinBuffer_.substr(0, end);
    stdinBuffer_.erase(0, end + 1);
    control(line);
  }
}

void Server::acceptClient() {
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int id = nextClientId_++;
  clients_[id].fd = fd;
  note("connection " + std::to_string(id) + ": opened");
}

bool Server::serve(int id, Client& client) {
  char chunk[4096];
  const ssize_t n = ::recv(client.fd, chunk, sizeof chunk, 0);
  if (n == 0) {
    note("connection " + std::to_string(id) + ": closed by the client");
    return false;
  }
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  client.received.append(chunk, static_cast<size_t>(n));
  for (;;) {
    auto taken = corvane::rcon::takePkg(client.received);
    if (!taken) {
      note("connection " + std::to_string(id) + ": " + taken.error().text());
      return false;
    }
    if (!taken.value()) return true;
    const auto& packet = *taken.value();
    if (!handlePacket(id, client, packet.ID, packet.Type, packet.Body)) return false;
  }
}

bool Server::handlePacket(int id, Client& client, int32_t packetId, int32_t type,
                          const std::string& body) {
  const std::string who = "connection " + std::to_string(id) + ": ";
  if (options_.behaviour.silent) return true;
  if (type == SERVERDATA_AUTH) {
    client.loggedIn = !options_.behaviour.refuseLogin && body == options_.password;
    note(who + (client.loggedIn ? "login accepted" : "login refused"));
    // A refused login is answered with ID -1, as servers of this kind do.
    return writePacket(client, client.loggedIn ? packetId : -1, SERVERDATA_AUTH_RESPONSE, "");
  }
  if (!client.loggedIn) {
    note(who + "command before login");
    return false;
  }
  if (type != SERVERDATA_EXECCOMMAND) {
    // Answered in the request's turn, with its ID: a client may use one to learn where the
    // answers before it end.
    note(who + "request of type " + std::to_string(type));
    return writeAnswer(client, packetId, unknownRequest(type));
  }
  ++client.commands;
  note(who + "command \"" + body + "\"");
  if (options_.behaviour.delay.count() > 0) {
    delayed_.push_back(
        {std::chrono::steady_clock::now() + options_.behaviour.delay, id, packetId, answer(body)});
    return true;
  }
  return respond(id, client, packetId, answer(body));
}

bool Server::respond(int id, Client& client, int32_t packetId, const std::string& body) {
  if (!writeAnswer(client, packetId, body)) return false;
  ++client.answered;
  if (options_.behaviour.dropAfter > 0 && client.answered >= options_.behaviour.dropAfter) {
    note("connection " + std::to_string(id) + ": dropped after " + std::to_string(client.answered) +
         " commands");
    return false;
  }
  return true;
}

int Server::flushDelayed() {
  const auto now = std::chrono::steady_clock::now();
  while (!delayed_.empty() && delayed_.front().due <= now) {
    const Delayed d = std::move(delayed_.front());
    delayed_.pop_front();
    auto it = clients_.find(d.client);
    if (it != clients_.end() && !respond(d.client, it->second, d.packetId, d.body)) {
      closeClient(d.client);
    }
  }
  if (delayed_.empty()) return -1;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(delayed_.front().due - now);
  return static_cast<int>(wait.count());
}

std::string Server::answer(const std::string& command) {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
  world_.advanceTo(static_cast<int64_t>(elapsed.count() * options_.speed / kSecondsPerStep));
  return gamesim::answer(options_.behaviour.kind, world_, command);
}

bool Server::writeAnswer(const Client& client, int32_t id, const std::string& body) {
  for (const std::string& part : splitAnswer(options_.behaviour.kind, body)) {
    if (!writePacket(client, id, SERVERDATA_RESPONSE_VALUE, part)) return false;
  }
  return true;
}

bool Server::writePacket(const Client& client, int32_t id, int32_t type, const std::string& body) {
  auto bytes = corvane::rcon::encodePkg(id, type, body);
  if (!bytes) return false;
  const std::string_view all = bytes.value();
  if (!options_.behaviour.split) return sendAll(client.fd, all);
  // Cut inside the size field and inside the body, so a reader must join all three pieces.
  const size_t cuts[] = {0, 3, 12 + body.size() / 2, all.size()};
  for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
    if (i > 0) std::this_thread::sleep_for(kSplitPause);
    if (!sendAll(client.fd, all.substr(cuts[i], cuts[i + 1] - cuts[i]))) return false;
  }
  return true;
}

void Server::closeClient(int id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  ::close(it->second.fd);
  clients_.erase(it);
}

void Server::closeAllClients() {
  while (!clients_.empty()) closeClient(clients_.begin()->first);
}

// One flat branch per control line of the usage.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void Server::control(const std::string& line) {
  const size_t blank = line.find(' ');
  const std::string word = line.substr(0, blank);
  const std::string arg = blank == std::string::npos ? "" : line.substr(blank + 1);
  Behaviour& b = options_.behaviour;
  bool ok = true;
  if (word == "tps" && arg == "auto") {
    world_.forceTps(std::nullopt);
  } else if (word == "tps" && isTpsNumber(arg)) {
    world_.forceTps(arg);
  } else if (word == "silent" && parseSwitch(arg)) {
    b.silent = *parseSwitch(arg);
  } else if (word == "refuse-login" && parseSwitch(arg)) {
    b.refuseLogin = *parseSwitch(arg);
  } else if (word == "split" && parseSwitch(arg)) {
    b.split = *parseSwitch(arg);
  } else if (word == "drop-after" && parseInt(arg) && *parseInt(arg) >= 0) {
    b.dropAfter = *parseInt(arg);
  } else if (word == "delay" && parseInt(arg) && *parseInt(arg) >= 0) {
    b.delay = std::chrono::milliseconds(*parseInt(arg));
  } else if (word == "kind" && kindNamed(arg)) {
    b.kind = *kindNamed(arg);
  } else if (word == "kick" && arg.empty()) {
    closeAllClients();
  } else if (word == "down" && arg.empty()) {
    closeListener();
    closeAllClients();
  } else if (word == "up" && arg.empty()) {
    ok = listener_ >= 0 || openListener();
  } else {
    ok = false;
  }
  reply((ok ? "ok " : "error ") + line);
}

}  // namespace gamesim
