#pragma once
// The control socket: a Unix stream socket in data/ through which the host's shell talks to the
// running process (corvane mute, unmute, status). One request line in, one answer out, then the
// connection closes. The socket file is the owner's alone (mode 0600) and every peer's
// credentials are checked (SO_PEERCRED): a process of another user is refused. No network port.

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.h"
#include "common/unique_fd.h"

namespace corvane::control {

inline constexpr const char* kControlSocketPath = "data/control.sock";

// The longest request line, and how long a connection may take to send it.
inline constexpr size_t kLongestRequest = 256;
inline constexpr int kRequestTimeoutMs = 2000;

class ControlServer {
 public:
  // The whole answer to one request line (without its line feed).
  using Handler = std::function<std::string(std::string_view request)>;

  // Binds `path` and answers on a thread of its own. A socket file left by a process that has
  // ended is replaced; one that a running process answers on, or a file that is no socket, is an
  // error. Only peers running as `owner` are answered.
  static Result<std::unique_ptr<ControlServer>> start(const std::string& path, Handler handler,
                                                      uid_t owner = ::geteuid());

  // Stops answering, waits for the thread and removes the socket file.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

 private:
  ControlServer(std::string path, Handler handler, uid_t owner, UniqueFd listener, UniqueFd wake);
  void serve();
  void answer(UniqueFd connection);

  const std::string path_;
  const Handler handler_;
  const uid_t owner_;
  UniqueFd listener_;
  UniqueFd wake_;  // an eventfd that the destructor signals
  std::thread thread_;
};

// The answer the socket gives a peer that does not run as its owner.
std::string refusal(uid_t owner);

}  // namespace corvane::control
