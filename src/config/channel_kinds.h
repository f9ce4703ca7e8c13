#pragma once
// The kinds of warn.channels entries, one row each. Decoding checks every entry against its row
// alone: the keys it needs, the keys it may hold besides (any other is an unknown key), and the
// service's address an entry without `endpoint` goes to. The notifier pairs each row with the
// maker of its channel (monitor/notify/channel.cpp); the build fails while the two differ.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace corvane::config {

// The keys of an entry besides `kind`.
enum class ChannelKey : uint8_t {
  Url,
  AccessToken,
  Secret,
  AtMobile,
  Key,
  Token,
  ChatId,
  Topic,
  Urls,
  Endpoint,
};

// One key: its name in config.yml and the field of ChannelConfig it fills, a text or a list of
// texts.
struct ChannelKeyField {
  ChannelKey key;
  std::string_view name;
  std::string ChannelConfig::*text = nullptr;
  std::vector<std::string> ChannelConfig::*texts = nullptr;
};

// Every key, in the order of ChannelKey; a kind's missing keys are named in this order.
inline constexpr std::array kChannelKeyFields = {
    ChannelKeyField{ChannelKey::Url, "url", &ChannelConfig::Url},
    ChannelKeyField{ChannelKey::AccessToken, "accessToken", &ChannelConfig::AccessToken},
    ChannelKeyField{ChannelKey::Secret, "secret", &ChannelConfig::Secret},
    ChannelKeyField{ChannelKey::AtMobile, "atMobile", &ChannelConfig::AtMobile},
    ChannelKeyField{ChannelKey::Key, "key", &ChannelConfig::Key},
    ChannelKeyField{ChannelKey::Token, "token", &ChannelConfig::Token},
    ChannelKeyField{ChannelKey::ChatId, "chatId", &ChannelConfig::ChatId},
    ChannelKeyField{ChannelKey::Topic, "topic", &ChannelConfig::Topic},
    ChannelKeyField{ChannelKey::Urls, "urls", nullptr, &ChannelConfig::Urls},
    ChannelKeyField{ChannelKey::Endpoint, "endpoint", &ChannelConfig::Endpoint},
};

// A set of keys.
class ChannelKeys {
 public:
  constexpr ChannelKeys(std::initializer_list<ChannelKey> keys) {
    for (const ChannelKey key : keys) bits_ |= bit(key);
  }
  [[nodiscard]] constexpr bool contains(ChannelKey key) const { return (bits_ & bit(key)) != 0; }
  [[nodiscard]] constexpr bool overlaps(ChannelKeys other) const {
    return (bits_ & other.bits_) != 0;
  }
  // Whether every key of the set comes before the `count`th.
  [[nodiscard]] constexpr bool allBefore(size_t count) const { return (bits_ >> count) == 0; }

 private:
  static constexpr uint32_t bit(ChannelKey key) {
    return uint32_t{1} << static_cast<unsigned>(key);
  }
  uint32_t bits_ = 0;
};

struct ChannelKind {
  std::string_view name;  // the entry's `kind`, and the start of its channel's name ("slack #2")
  ChannelKeys required;   // "slack needs url" while one is missing or empty
  ChannelKeys optional;
  std::string_view endpoint;  // the service's address for an entry without one; empty for none

  [[nodiscard]] constexpr bool takes(ChannelKey key) const {
    return required.contains(key) || optional.contains(key);
  }
};

inline constexpr std::string_view kDingTalkEndpoint = "https://oapi.dingtalk.com/robot/send";

// A new kind gets its row here and its maker in monitor/notify (see docs/alerts.md).
inline constexpr std::array kChannelKinds = {
    ChannelKind{"dingtalk",
                {ChannelKey::AccessToken},
                {ChannelKey::Secret, ChannelKey::AtMobile, ChannelKey::Endpoint},
                kDingTalkEndpoint},
    ChannelKind{"feishu", {ChannelKey::Url}, {ChannelKey::Secret}, ""},
    ChannelKind{"wecom",
                {ChannelKey::Key},
                {ChannelKey::Endpoint},
                "https://qyapi.weixin.qq.com/cgi-bin/webhook/send"},
    ChannelKind{"discord", {ChannelKey::Url}, {}, ""},
    ChannelKind{"slack", {ChannelKey::Url}, {}, ""},
    ChannelKind{"telegram",
                {ChannelKey::Token, ChannelKey::ChatId},
                {ChannelKey::Endpoint},
                "https://api.telegram.org"},
    ChannelKind{
        "ntfy", {ChannelKey::Topic}, {ChannelKey::Token, ChannelKey::Endpoint}, "https://ntfy.sh"},
    ChannelKind{"webhook", {ChannelKey::Url}, {}, ""},
    ChannelKind{"apprise", {ChannelKey::Urls}, {}, ""},
};

// The row of `name` among `kinds`, nullptr for none.
constexpr const ChannelKind* findChannelKind(std::span<const ChannelKind> kinds,
                                             std::string_view name) {
  for (const ChannelKind& kind : kinds) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

// The rows hold together: every key with its field, in the order of the enum; kinds named once,
// of keys that have a field, none both required and optional.
consteval bool channelKindsHoldTogether() {
  for (size_t i = 0; i < kChannelKeyFields.size(); ++i) {
    const ChannelKeyField& field = kChannelKeyFields[i];
    if (static_cast<size_t>(field.key) != i || (field.text == nullptr) == (field.texts == nullptr))
      return false;
  }
  for (size_t i = 0; i < kChannelKinds.size(); ++i) {
    const ChannelKind& kind = kChannelKinds[i];
    if (findChannelKind(kChannelKinds, kind.name) != &kind || kind.name.empty() ||
        kind.required.overlaps(kind.optional) ||
        !kind.required.allBefore(kChannelKeyFields.size()) ||
        !kind.optional.allBefore(kChannelKeyFields.size()))
      return false;
  }
  return true;
}
static_assert(channelKindsHoldTogether());

}  // namespace corvane::config
