#include "monitor/notify/notifier.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <latch>

#include "common/log.h"
#include "common/worker_pool.h"
#include "monitor/dingtalk.h"

namespace corvane::monitor::notify {

struct Notifier::Lanes {
  explicit Lanes(size_t channels) : threads(channels) {
    for (size_t i = 0; i < channels; ++i) {
      queues.push_back(boost::asio::make_strand(threads.executor()));
    }
  }
  // Runs `delivery` on a delivery thread once channel i's earlier deliveries are done.
  template <class Work>
  void post(size_t i, Work delivery) {
    boost::asio::post(queues[i], std::move(delivery));
  }

  WorkerPool threads;
  // After the threads, so that the queues go before the pool they live on.
  std::vector<boost::asio::strand<WorkerPool::Executor>> queues;
};

Notifier::Notifier(const config::WarnConfig& warn, std::chrono::milliseconds timeout)
    : timeout_(timeout) {
  if (warn.DingTalkBot.Enabled) channels_.push_back({makeDingTalkBot(warn.DingTalkBot), true});
  for (size_t i = 0; i < warn.Channels.size(); ++i) {
    if (std::unique_ptr<Channel> channel = makeChannel(warn.Channels[i], i + 1)) {
      channels_.push_back({std::move(channel), false});
    }
  }
  if (!channels_.empty()) lanes_ = std::make_unique<Lanes>(channels_.size());
}

Notifier::~Notifier() = default;

void Notifier::report(const Entry& entry, const Message& message, const Status& result) const {
  const std::string& name = entry.channel->name();
  const Alert alert = message.facts.alert;
  // The robot of warn.dingtalkBot counts as "dingtalk"; the entries of warn.channels by name.
  alertCounts_.count(eventName(alert), entry.classicLines ? std::string_view("dingtalk") : name,
                     result.ok());
  if (entry.classicLines) {
    if (!result.ok()) {
      log::println(kDingTalkFailure, result.error());
    } else {
      log::print(dingTalkDeliveredLine(message.kind));
    }
  } else if (!result.ok()) {
    log::println(
        "[ERROR] " + name + " failed [" + std::string(kindText(alert, message.language)) + "]:",
        result.error());
  } else {
    log::print("[INFO] " + name + " delivered [" + std::string(kindText(alert, message.language)) +
               "]");
  }
}

Delivery Notifier::deliverTo(size_t i, const Message& message) const {
  const Entry& entry = channels_[i];
  Delivery outcome{entry.channel->name(), entry.channel->send(message, timeout_)};
  report(entry, message, outcome.result);
  return outcome;
}

std::vector<Delivery> Notifier::deliver(const Message& message) const {
  std::vector<Delivery> outcomes(channels_.size());
  std::latch done(static_cast<std::ptrdiff_t>(channels_.size()));
  for (size_t i = 0; i < channels_.size(); ++i) {
    lanes_->post(i, [this, i, &message, &outcomes, &done] {
      outcomes[i] = deliverTo(i, message);
      done.count_down();
    });
  }
  done.wait();
  return outcomes;
}

void Notifier::post(const std::shared_ptr<const Notifier>& notifier, const Message& message) {
  if (!notifier || notifier->channels_.empty()) return;
  // The notifier waits for its deliveries before it ends, so they need not hold it.
  const Notifier* const self = notifier.get();
  const auto shared = std::make_shared<const Message>(message);
  for (size_t i = 0; i < self->channels_.size(); ++i) {
    self->lanes_->post(i, [self, i, shared] { self->deliverTo(i, *shared); });
  }
}

}  // namespace corvane::monitor::notify
