#pragma once
// The notifier: the one way an alert leaves the process. It sends each message to every
// configured channel at once, each bounded, and logs one line per delivery or failure. The
// robot of warn.dingtalkBot keeps its own two log lines; the channels of warn.channels are named
// by kind and position, and every outcome is counted. Nothing is queued or retried.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "config/config.h"
#include "monitor/counters.h"
#include "monitor/notify/channel.h"
#include "monitor/notify/message.h"

namespace corvane::monitor::notify {

struct Delivery {
  std::string channel;  // the channel's name
  Status result;        // nothing when delivered
};

class Notifier {
 public:
  // The robot of warn.dingtalkBot when it is enabled, then every entry of warn.channels.
  explicit Notifier(const config::WarnConfig& warn,
                    std::chrono::milliseconds timeout = kDeliveryTimeout);

  // Sends `message` through every channel in parallel and waits for all of them, each within the
  // bound; logs each outcome and gives them in the channels' order.
  std::vector<Delivery> deliver(const Message& message) const;

  // deliver on a thread of its own: returns at once, so that no caller waits on a channel.
  static void post(const std::shared_ptr<const Notifier>& notifier, const Message& message);

  [[nodiscard]] size_t channels() const { return channels_.size(); }

  // The outcome of every delivery so far, as the metrics read them.
  [[nodiscard]] const AlertCounts& alertCounts() const { return alertCounts_; }

 private:
  struct Entry {
    std::unique_ptr<Channel> channel;
    bool classicLines = false;  // the robot of warn.dingtalkBot
  };
  // The one place each delivery's outcome is known: its log line.
  void report(const Entry& entry, const Message& message, const Status& result) const;

  std::vector<Entry> channels_;
  std::chrono::milliseconds timeout_;
  // Counted from the delivery threads, so a const notifier counts too.
  mutable AlertCounts alertCounts_;
};

}  // namespace corvane::monitor::notify
