// A generic JSON webhook: one object with every fact of the alert, for any receiver; "time" is
// the host's local time text and "timestamp" the same moment in seconds since the epoch (UTC).

#include <chrono>
#include <cmath>
#include <ctime>

#include "common/json.h"
#include "monitor/notify/channel.h"

namespace corvane::monitor::notify {
namespace {

// The event's time in seconds since the epoch (UTC): its local time text read in the host's zone,
// or now when the text is not one.
int64_t epochSeconds(const std::string& time) {
  std::tm local{};
  local.tm_isdst = -1;
  if (::strptime(time.c_str(), "%Y-%m-%d %H:%M:%S", &local) != nullptr) {
    const std::time_t seconds = std::mktime(&local);
    if (seconds != -1) return seconds;
  }
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A float that JSON cannot hold (a NaN threshold) is null, as is a missing one.
void numberOrNull(json::Writer& out, const std::optional<double>& x) {
  // The optional is tested before it is read. Infinities become null as well as NaN.
  if (x && std::isfinite(*x)) {
    out.number(*x);
  } else {
    out.null();
  }
}

class JsonWebhook final : public HttpChannel {
 public:
  JsonWebhook(std::string url, std::string name)
      : HttpChannel(std::move(name)), url_(std::move(url)) {}

 protected:
  [[nodiscard]] Result<HttpPost> request(const Message& message,
                                         const WebhookClient&) const override {
    const AlertFacts& f = message.facts;
    json::Writer out(json::Escaping::Standard);
    out.beginObject();
    out.key("event").string(eventName(f.alert));
    out.key("kind").string(message.kind);
    out.key("server").string(f.server);
    out.key("time").string(f.time);
    out.key("timestamp").integer(epochSeconds(f.time));
    out.key("title").string(message.title);
    out.key("text").string(message.text);
    numberOrNull(out.key("tps"), f.tps);
    numberOrNull(out.key("lastTps"), f.lastTps);
    numberOrNull(out.key("threshold"), f.threshold);
    numberOrNull(out.key("recoverAt"), f.recoverAt);
    // The lag rule's own figures, on its messages alone.
    if (f.alert == Alert::Lag || f.alert == Alert::LagRecovery) {
      numberOrNull(out.key("mspt"), f.mspt);
      numberOrNull(out.key("msptThreshold"), f.msptThreshold);
      numberOrNull(out.key("msptRecoverAt"), f.msptRecoverAt);
    }
    out.key("since");
    if (f.since) {
      out.string(*f.since);
    } else {
      out.null();
    }
    out.key("durationSeconds").integer(f.seconds);
    out.key("onlinePlayer").integer(f.onlinePlayer);
    out.key("maxPlayer").integer(f.maxPlayer);
    out.key("players").beginArray();
    for (const std::string& name : f.players) out.string(name);
    out.endArray().endObject();
    return jsonPost(url_, out.finish());
  }

 private:
  std::string url_;
};

}  // namespace

std::unique_ptr<Channel> makeJsonWebhook(const config::ChannelConfig& entry, std::string name) {
  return std::make_unique<JsonWebhook>(entry.Url, std::move(name));
}

}  // namespace corvane::monitor::notify
