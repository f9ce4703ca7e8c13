#include "rcon/connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/host_port.h"
#include "common/errno_text.h"
#include "common/log_text.h"
#include "common/unique_fd.h"

namespace corvane::rcon {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for `events` or the deadline passes; false on expiry.
Result<bool> waitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return Error(errnoText(errno));
  }
}

void setOption(int fd, int level, int name, int value) {
  // A socket option the kernel refuses only weakens loss detection; the connection still works.
  (void)::setsockopt(fd, level, name, &value, sizeof value);
}

// Delayed sending off; keep-alive probes after 15 s of silence, every 15 s, at most 9.
void setSocketOptions(int fd) {
  setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 15);
  setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 15);
  setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 9);
}

ConnectFailure failureOf(int err) {
  if (err == ECONNREFUSED) return ConnectFailure::Refused;
  if (err == ETIMEDOUT) return ConnectFailure::TimedOut;
  return ConnectFailure::Other;
}

// Connects to one resolved address within the deadline.
Attempt<int> connectOne(const addrinfo& ai, Clock::time_point deadline,
                        std::chrono::milliseconds waitLimit) {
  UniqueFd sock(
      ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
  if (sock.get() < 0) return Error(errnoText(errno));
  setSocketOptions(sock.get());
  if (::connect(sock.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
    if (const int err = errno; err != EINPROGRESS) return {Error(errnoText(err)), failureOf(err)};
    auto ready = waitReady(sock.get(), POLLOUT, deadline);
    if (!ready) return ready.error();
    if (!ready.value()) {
      return {Error("timed out after " + durationText(waitLimit, " ")), ConnectFailure::TimedOut};
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return {Error(errnoText(err)), failureOf(err)};
  }
  return sock.release();
}

// Connects to addr; a failure to reach every address it names is the last address's failure.
Attempt<int> dial(std::string_view addr, std::chrono::milliseconds waitLimit) {
  const Result<HostPort> read = readHostPort(addr, HostPortForm::Connect);
  if (!read) return Error("address " + std::string(addr) + ": " + read.error().text());
  const std::string host(read.value().host);
  const std::string port(read.value().portText);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    const bool notFound = rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL;
    return {Error("lookup " + host + ": " +
                  (rc == EAI_SYSTEM ? errnoText(errno) : std::string(::gai_strerror(rc)))),
            notFound ? ConnectFailure::NameNotFound : ConnectFailure::Other};
  }
  const auto deadline = Clock::now() + waitLimit;
  Attempt<int> last = Error("no address");
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    last = connectOne(*ai, deadline, waitLimit);
    if (last) break;
  }
  ::freeaddrinfo(found);
  if (last) return last;
  return {Error("connect to " + std::string(addr) + ": " + last.error().text()), last.why()};
}

}  // namespace

Connection::Connection(int conn, std::string addr, IdSource& ids,
                       std::chrono::milliseconds waitLimit)
    : conn_(conn), addr_(std::move(addr)), ids_(ids), waitLimit_(waitLimit) {}

Connection::~Connection() { ::close(conn_); }

Attempt<std::monostate> Connection::auth(std::string_view pass) {
  MutexLock guard(exchange_);  // no one else has the connection yet
  auto id = sendCommand(SERVERDATA_AUTH, pass);
  if (!id) return id.error();
  auto answer = readPkg(Clock::now() + waitLimit_);
  if (!answer) return {answer.error(), answer.why()};
  const Pkg& login = answer.value();
  if (login.Type != SERVERDATA_AUTH_RESPONSE || login.ID != id.value()) {
    // A server of this kind refuses a password by answering with ID -1.
    const bool refused = login.Type == SERVERDATA_AUTH_RESPONSE && login.ID == -1;
    return {Error("incorrect password"),
            refused ? ConnectFailure::WrongPassword : ConnectFailure::Other};
  }
  return std::monostate();
}

Result<int32_t> Connection::sendCommand(int32_t typ, std::string_view body) {
  const int32_t id = ids_.advance();
  if (Status written = writePkg(id, typ, body); !written.ok()) return written.error();
  return id;
}

Status Connection::writePkg(int32_t id, int32_t typ, std::string_view body) {
  auto bytes = encodePkg(id, typ, body);
  if (!bytes) return bytes.error();
  const auto deadline = Clock::now() + waitLimit_;
  std::string_view rest = bytes.value();
  while (!rest.empty()) {
    const ssize_t n = ::send(conn_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n > 0) {
      rest.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Error("write to " + addr_ + ": " + errnoText(errno));
    }
    auto ready = waitReady(conn_, POLLOUT, deadline);
    if (!ready) return Error("write to " + addr_ + ": " + ready.error().text());
    if (!ready.value()) return Error("write to " + addr_ + ": timed out");
  }
  return {};
}

Attempt<Pkg> Connection::readPkg(Clock::time_point deadline, std::string_view late) {
  for (;;) {
    auto taken = takePkg(received_);
    if (!taken) return Error("read from " + addr_ + ": " + taken.error().text());
    if (taken.value()) return std::move(*taken.value());
    auto ready = waitReady(conn_, POLLIN, deadline);
    if (!ready) return Error("read from " + addr_ + ": " + ready.error().text());
    if (!ready.value()) {
      return {Error("read from " + addr_ + ": " + std::string(late) + " " +
                    durationText(waitLimit_, " ")),
              ConnectFailure::TimedOut};
    }
    char chunk[4096];
    const ssize_t n = ::recv(conn_, chunk, sizeof chunk, 0);
    if (n == 0) return Error("read from " + addr_ + ": connection closed by the server");
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Error("read from " + addr_ + ": " + errnoText(errno));
    }
    received_.append(chunk, static_cast<size_t>(n));
  }
}

Result<std::string> Connection::readRemainingParts(Pkg first, int32_t markerId,
                                                   Clock::time_point deadline) {
  std::string answer = std::move(first.Body);
  for (;;) {
    auto part = readPkg(deadline, "the answer did not end within");
    if (!part) return part.error();
    if (part.value().ID == markerId) return answer;
    if (part.value().ID != first.ID) {
      return Error("read from " + addr_ + ": the answer mixes packets of IDs " +
                   std::to_string(first.ID) + " and " + std::to_string(part.value().ID));
    }
    if (answer.size() + part.value().Body.size() > kMaxAnswerSize) {
      return Error("read from " + addr_ + ": the answer is longer than " +
                   std::to_string(kMaxAnswerSize) + " bytes");
    }
    answer += part.value().Body;
  }
}

Result<std::string> Connection::SendCommand(std::string_view cmd) {
  MutexLock guard(exchange_);
  if (!broken_.ok()) return broken_.error();
  auto answer = [&]() REQUIRES(exchange_) -> Result<std::string> {
    auto id = sendCommand(SERVERDATA_EXECCOMMAND, cmd);
    if (!id) return id.error();
    const auto deadline = Clock::now() + waitLimit_;
    auto first = readPkg(deadline);
    if (!first) return first.error();
    // The answer's ID and type are not compared: servers of this kind echo the ID, and a
    // mismatch changes nothing about what the poll reads from the text.
    if (first.value().Body.size() < kSplitAt) return std::move(first.value().Body);
    // The command has been read by the server, which takes the next packet only after the last
    // part: the marker goes out alone, as it must for a server that reads one packet a read.
    const int32_t markerId = markerIdOf(id.value());
    if (Status written = writePkg(markerId, SERVERDATA_RESPONSE_VALUE, ""); !written.ok()) {
      return written.error();
    }
    return readRemainingParts(std::move(first.value()), markerId, deadline);
  }();
  if (!answer) broken_ = answer.error();
  return answer;
}

Attempt<std::shared_ptr<Connection>> NewConnection(std::string_view addr, std::string_view pass,
                                                   IdSource& ids,
                                                   std::chrono::milliseconds waitLimit) {
  ids.advance();  // every attempt uses up one ID, a failed one too
  auto fd = dial(addr, waitLimit);
  if (!fd) return {fd.error(), fd.why()};
  std::shared_ptr<Connection> connection(
      new Connection(fd.value(), std::string(addr), ids, waitLimit));
  if (auto login = connection->auth(pass); !login) return {login.error(), login.why()};
  return connection;
}

}  // namespace corvane::rcon
