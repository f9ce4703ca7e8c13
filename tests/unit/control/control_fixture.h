#pragma once
// A temporary folder for control sockets, the log captured, and the raw client side of a socket.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/errno_text.h"
#include "common/unique_fd.h"
#include "support/scratch_test.h"

namespace corvane::control {

class ControlFixture : public test::ScratchTest {
 protected:
  ControlFixture() : ScratchTest("corvane-control") {}

  [[nodiscard]] std::string path() const { return dir_ + "/control.sock"; }

  static sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
  }

  // A socket file that nothing answers on any more, as a process killed with SIGKILL leaves it.
  void leaveStaleSocket() const {
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un address = addressOf(path());
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }

  // Sends `request` as it stands, ends the sending side, and gives all that comes back until the
  // server closes.
  [[nodiscard]] std::string ask(const std::string& request) const {
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un address = addressOf(path());
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << errnoText(errno);
    EXPECT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    ::shutdown(fd.get(), SHUT_WR);
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) {
      answer.append(buffer, static_cast<size_t>(n));
    }
    return answer;
  }
};

}  // namespace corvane::control
