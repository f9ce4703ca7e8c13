#pragma once
// The sessions of logged-in viewers, in memory only (a restart logs everyone out). A session is
// known by the digest of its id (web/credentials.h), never by the id itself, and ends when it has
// been idle for kSessionIdle, at kSessionLifetime after its login, at logout, or when
// kMostSessions newer ones push it out.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "web/credentials.h"

namespace corvane::web {

inline constexpr std::chrono::hours kSessionIdle{12};
inline constexpr std::chrono::hours kSessionLifetime{24 * 7};
inline constexpr size_t kMostSessions = 1024;

class ViewerSessions {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens a session for `viewer` and gives its id, the cookie's value. When kMostSessions are
  // open, the one used least recently ends first.
  std::string open(std::string viewer, Clock::time_point now = Clock::now());
  // The viewer whose open session `id` is, its use noted; nothing for an id that names none
  // (forged, ended, expired).
  std::optional<std::string> find(std::string_view id, Clock::time_point now = Clock::now());
  // Ends the session `id`, if open.
  void close(std::string_view id);
  [[nodiscard]] size_t size() const;

 private:
  struct Session {
    std::string viewer;
    Clock::time_point opened;
    Clock::time_point used;
  };
  mutable std::mutex mutex_;
  std::map<SecretDigest, Session> sessions_;
};

}  // namespace corvane::web
