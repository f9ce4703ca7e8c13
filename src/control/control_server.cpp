#include "control/control_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "common/errno_text.h"
#include "common/log.h"

namespace corvane::control {
namespace {

Error systemError(const std::string& what, int error) {
  return Error(what + ": " + errnoText(error));
}

Result<sockaddr_un> addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return Error("the socket path " + path + " is too long for a Unix socket");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// A socket file left at `path`: gone once nothing answers on it any more; an error while a process
// answers on it, or when the file is something else.
Status clearStale(const std::string& path, const sockaddr_un& address) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? Status() : systemError("cannot look at " + path, errno);
  }
  if (!S_ISSOCK(info.st_mode)) return Error(path + " exists and is no socket");
  const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return systemError("cannot make a socket", errno);
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return Error("another process answers on " + path);
  }
  if (errno != ECONNREFUSED) return systemError("cannot look at " + path, errno);
  if (::unlink(path.c_str()) != 0) return systemError("cannot remove " + path, errno);
  return Status();
}

// Waits until `fd` is ready for `events` or `wake` is signalled, at most until `deadline`.
bool waitFor(int fd, short events, int wake, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (fds[1].revents & POLLIN) != 0) return false;
    return true;
  }
}

// Reads a request up to its newline; nothing when it is too long, too slow or cut off.
std::optional<std::string> readRequest(int fd, int wake,
                                       std::chrono::steady_clock::time_point deadline) {
  std::string request;
  char buffer[kLongestRequest + 1];
  while (request.find('\n') == std::string::npos) {
    if (request.size() > kLongestRequest || !waitFor(fd, POLLIN, wake, deadline)) {
      return std::nullopt;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    request.append(buffer, static_cast<size_t>(n));
  }
  return request;
}

// Sends the whole reply; false when the peer or the deadline ends the connection first.
bool sendAll(int fd, std::string_view reply, int wake,
             std::chrono::steady_clock::time_point deadline) {
  for (size_t done = 0; done < reply.size();) {
    const ssize_t n = ::send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      if (!waitFor(fd, POLLOUT, wake, deadline)) return false;
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string refusal(uid_t owner) {
  return "error\nrefused: this socket answers only the user that runs corvane (uid " +
         std::to_string(owner) + ")\n";
}

Result<std::unique_ptr<ControlServer>> ControlServer::start(const std::string& path,
                                                            Handler handler, uid_t owner) {
  Result<sockaddr_un> address = addressOf(path);
  if (!address) return address.error();
  if (Status stale = clearStale(path, address.value()); !stale.ok()) return stale.error();
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return systemError("cannot make a socket", errno);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address.value()),
             sizeof address.value()) != 0) {
    return systemError("cannot bind " + path, errno);
  }
  // The peer check below holds whatever the mode; the mode keeps other users from connecting.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), 8) != 0) {
    const Error error = systemError("cannot open " + path, errno);
    ::unlink(path.c_str());
    return error;
  }
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    const Error error = systemError("cannot make an eventfd", errno);
    ::unlink(path.c_str());
    return error;
  }
  return std::unique_ptr<ControlServer>(
      new ControlServer(path, std::move(handler), owner, std::move(listener), std::move(wake)));
}

ControlServer::ControlServer(std::string path, Handler handler, uid_t owner, UniqueFd listener,
                             UniqueFd wake)
    : path_(std::move(path)),
      handler_(std::move(handler)),
      owner_(owner),
      listener_(std::move(listener)),
      wake_(std::move(wake)),
      thread_([this] { serve(); }) {}

ControlServer::~ControlServer() {
  const uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  thread_.join();
  ::unlink(path_.c_str());
}

void ControlServer::serve() {
  while (true) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log::println("[ERROR] The control socket stopped answering:", errnoText(errno));
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection) answer(std::move(connection));
  }
}

// One connection at a time: only the owner reaches the socket, and each is bounded in time. The
// request is read whoever sent it, so that the answer is not lost to a reset of the connection.
void ControlServer::answer(UniqueFd connection) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
  const std::optional<std::string> request = readRequest(connection.get(), wake_.get(), deadline);
  if (!request) return;  // a request too long or too slow gets no answer
  std::string reply;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      peer.uid != owner_) {
    log::print("[WARN] Refused a connection to " + path_ + " of uid " + std::to_string(peer.uid) +
               ": only uid " + std::to_string(owner_) + " is answered");
    reply = refusal(owner_);
  } else {
    reply = handler_(std::string_view(*request).substr(0, request->find('\n')));
  }
  if (!sendAll(connection.get(), reply, wake_.get(), deadline)) return;
  // The end of the answer, then whatever else the peer sent, until it closes too.
  ::shutdown(connection.get(), SHUT_WR);
  char buffer[kLongestRequest + 1];
  while (waitFor(connection.get(), POLLIN, wake_.get(), deadline)) {
    const ssize_t n = ::read(connection.get(), buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
  }
}

}  // namespace corvane::control
