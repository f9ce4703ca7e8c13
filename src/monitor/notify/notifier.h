#pragma once
// The notifier: the one way an alert leaves the process. It sends each message to every
// configured channel at once, each bounded, and logs one line per delivery or failure. The
// robot of warn.dingtalkBot keeps its own two log lines; the channels of warn.channels are named
// by kind and position, and every outcome is counted. Nothing is retried.
//
// Threads: one delivery thread per channel, made with the notifier, so that the deliveries of one
// message all go out at once. Each channel takes its messages one after the other, in the order
// they came: a channel that hangs holds up its own next message (for at most its bound), never
// another channel's. No thread is made per message or per delivery.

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
  ~Notifier();  // waits for the deliveries in flight, each within its bound
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Sends `message` through every channel in parallel and waits for all of them, each within the
  // bound; logs each outcome and gives them in the channels' order. Not from a delivery thread.
  std::vector<Delivery> deliver(const Message& message) const;

  // Hands `message` to the delivery threads and returns at once, so that no caller waits on a
  // channel.
  static void post(const std::shared_ptr<const Notifier>& notifier, const Message& message);

  [[nodiscard]] size_t channels() const { return channels_.size(); }

  // The outcome of every delivery so far, as the metrics read them.
  [[nodiscard]] const AlertCounts& alertCounts() const { return alertCounts_; }

 private:
  struct Entry {
    std::unique_ptr<Channel> channel;
    bool classicLines = false;  // the robot of warn.dingtalkBot
  };
  // Sends `message` through channels_[i] and reports the outcome.
  Delivery deliverTo(size_t i, const Message& message) const;
  // The one place each delivery's outcome is known: its log line.
  void report(const Entry& entry, const Message& message, const Status& result) const;

  std::vector<Entry> channels_;
  std::chrono::milliseconds timeout_;
  // Counted from the delivery threads, so a const notifier counts too.
  mutable AlertCounts alertCounts_;
  // The delivery threads and each channel's queue on them; last, so that it ends (waiting for the
  // deliveries) before what they use. None without channels.
  struct Lanes;
  std::unique_ptr<Lanes> lanes_;
};

}  // namespace corvane::monitor::notify
