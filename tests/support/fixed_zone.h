#pragma once
// Sets the host's zone (TZ) for the life of the object, as a test body needs it, and puts the one
// before back afterwards.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace corvane::test {

// A test sets and puts back the zone while no thread of its own reads the environment or the zone.
// NOLINTBEGIN(concurrency-mt-unsafe)
class FixedZone {
 public:
  explicit FixedZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~FixedZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  FixedZone(const FixedZone&) = delete;
  FixedZone& operator=(const FixedZone&) = delete;

 private:
  std::optional<std::string> saved_;
};
// NOLINTEND(concurrency-mt-unsafe)

}  // namespace corvane::test
