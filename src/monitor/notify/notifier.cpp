#include "monitor/notify/notifier.h"

#include <system_error>
#include <thread>

#include "common/log.h"
#include "monitor/dingtalk.h"

namespace corvane::monitor::notify {

Notifier::Notifier(const config::WarnConfig& warn, std::chrono::milliseconds timeout)
    : timeout_(timeout) {
  if (warn.DingTalkBot.Enabled) channels_.push_back({makeDingTalkBot(warn.DingTalkBot), true});
  for (size_t i = 0; i < warn.Channels.size(); ++i) {
    if (std::unique_ptr<Channel> channel = makeChannel(warn.Channels[i], i + 1)) {
      channels_.push_back({std::move(channel), false});
    }
  }
}

void Notifier::report(const Entry& entry, const Message& message, const Status& result) const {
  const std::string& name = entry.channel->name();
  const Alert alert = message.facts.alert;
  // The robot of warn.dingtalkBot counts as "dingtalk"; the entries of warn.channels by name.
  alertCounts_.count(eventName(alert), entry.classicLines ? std::string_view("dingtalk") : name,
                     !result);
  if (entry.classicLines) {
    if (result) {
      log::println(kDingTalkFailure, *result);
    } else {
      log::print(dingTalkDeliveredLine(message.kind));
    }
  } else if (result) {
    log::println(
        "[ERROR] " + name + " failed [" + std::string(kindText(alert, message.language)) + "]:",
        *result);
  } else {
    log::print("[INFO] " + name + " delivered [" + std::string(kindText(alert, message.language)) +
               "]");
  }
}

std::vector<Delivery> Notifier::deliver(const Message& message) const {
  std::vector<Delivery> outcomes(channels_.size());
  auto one = [&](size_t i) {
    const Entry& entry = channels_[i];
    outcomes[i] = {entry.channel->name(), entry.channel->send(message, timeout_)};
    report(entry, message, outcomes[i].result);
  };
  std::vector<std::thread> threads;
  for (size_t i = 1; i < channels_.size(); ++i) {
    try {
      threads.emplace_back(one, i);
    } catch (const std::system_error&) {
      one(i);  // no thread to be had: this one in turn
    }
  }
  if (!channels_.empty()) one(0);
  for (std::thread& thread : threads) thread.join();
  return outcomes;
}

void Notifier::post(const std::shared_ptr<const Notifier>& notifier, const Message& message) {
  if (!notifier || notifier->channels_.empty()) return;
  try {
    std::thread([notifier, message] { notifier->deliver(message); }).detach();
  } catch (const std::system_error&) {
    notifier->deliver(message);
  }
}

}  // namespace corvane::monitor::notify
