#include "web/viewer_sessions.h"

#include <algorithm>
#include <utility>

namespace corvane::web {

std::string ViewerSessions::open(std::string viewer, Clock::time_point now) {
  std::string id = randomId();
  const SecretDigest key = digestOf(id);
  std::lock_guard guard(mutex_);
  if (sessions_.size() >= kMostSessions) {
    sessions_.erase(std::min_element(sessions_.begin(), sessions_.end(), [](auto& a, auto& b) {
      return a.second.used < b.second.used;
    }));
  }
  sessions_[key] = {std::move(viewer), now, now};
  return id;
}

std::optional<std::string> ViewerSessions::find(std::string_view id, Clock::time_point now) {
  const SecretDigest key = digestOf(id);
  std::lock_guard guard(mutex_);
  const auto found = sessions_.find(key);
  if (found == sessions_.end()) return std::nullopt;
  Session& session = found->second;
  if (now - session.used >= kSessionIdle || now - session.opened >= kSessionLifetime) {
    sessions_.erase(found);
    return std::nullopt;
  }
  session.used = now;
  return session.viewer;
}

void ViewerSessions::close(std::string_view id) {
  const SecretDigest key = digestOf(id);
  std::lock_guard guard(mutex_);
  sessions_.erase(key);
}

size_t ViewerSessions::size() const {
  std::lock_guard guard(mutex_);
  return sessions_.size();
}

}  // namespace corvane::web
