#pragma once
// An open file descriptor with one owner, which closes it (the static pages' files and the game
// server's socket while it is being connected), and the one loop that writes bytes to a
// descriptor whole.

#include <string_view>
#include <utility>

namespace corvane {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  [[nodiscard]] int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor on: the caller closes it from now on.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, as many writes as it takes; stops at the first that takes
// nothing. For standard error, where nothing is left to report a failure to.
void writeAll(int fd, std::string_view bytes);

}  // namespace corvane
