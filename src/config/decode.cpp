#include "config/decode.h"

#include <boost/url/parse.hpp>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/log_text.h"
#include "config/channel_kinds.h"

namespace corvane::config {
namespace {

// A plain scalar read as a YAML number. `integer` is set for an integer form within the signed
// 64-bit range; `real` for any number a 64-bit float holds (an integer form included).
struct Number {
  bool isInteger = false;
  std::optional<int64_t> integer;
  std::optional<double> real;
};

bool splitSign(std::string_view& s) {
  const bool negative = s.starts_with('-');
  if (negative || s.starts_with('+')) s.remove_prefix(1);
  return negative;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// "_" may stand only between two digits of `base`, alone or in a run.
bool underscoresBetweenDigits(std::string_view s, int base) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '_') continue;
    if (i == 0 || digitValue(s[i - 1]) >= base) return false;
    while (i < s.size() && s[i] == '_') ++i;
    if (i == s.size() || digitValue(s[i]) >= base) return false;
  }
  return true;
}

// Decimal, 0x hexadecimal, 0o or leading-0 octal, 0b binary.
std::optional<Number> integerForm(std::string_view s) {
  const bool negative = splitSign(s);
  int base = 10;
  if (s.starts_with("0x") || s.starts_with("0o") || s.starts_with("0b")) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;  // the leading 0 is a digit of its own
  } else if (s != "0" && (s.empty() || s[0] < '1' || s[0] > '9')) {
    return std::nullopt;
  }
  if (!underscoresBetweenDigits(s, base)) return std::nullopt;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  bool fits = true;
  double real = 0;
  bool anyDigit = false;
  for (const char c : s) {
    if (c == '_') continue;
    const int digit = digitValue(c);
    if (digit >= base) return std::nullopt;
    anyDigit = true;
    real = real * base + digit;
    fits = fits && !__builtin_mul_overflow(magnitude, static_cast<uint64_t>(base), &magnitude) &&
           !__builtin_add_overflow(magnitude, static_cast<uint64_t>(digit), &magnitude) &&
           magnitude <= limit;
  }
  if (!anyDigit) return std::nullopt;
  Number n;
  n.isInteger = true;
  n.real = negative ? -real : real;
  if (fits) {
    n.integer = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  }
  return n;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isWebAddress(std::string_view text) {
  namespace urls = boost::urls;
  const auto url = urls::parse_absolute_uri(text);
  return url && (url->scheme_id() == urls::scheme::http || url->scheme_id() == urls::scheme::https) &&
         !url->encoded_host().empty();
}

// .inf with its sign, or .nan without one, in the three spellings YAML gives each.
std::optional<double> infinityOrNan(std::string_view s, std::string_view body, bool negative) {
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return (negative ? -1 : 1) * std::numeric_limits<double>::infinity();
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

// Copies the exponent that starts at body[i] ('e' or 'E', a sign, digits) to `cleaned` and moves
// `i` past it; false when the text ends after its letter or its sign.
bool takeExponent(std::string_view body, size_t& i, std::string& cleaned) {
  cleaned.push_back(body[i++]);
  if (i < body.size() && (body[i] == '+' || body[i] == '-')) cleaned.push_back(body[i++]);
  if (i == body.size()) return false;
  for (; i < body.size() && isDigit(body[i]); ++i) cleaned.push_back(body[i]);
  return true;
}

// Digits with a fraction, an exponent or both (digits before or after the point), or .inf/.nan.
std::optional<Number> floatForm(std::string_view s) {
  Number n;
  std::string_view body = s;
  const bool negative = splitSign(body);
  if (!underscoresBetweenDigits(body, 10)) return std::nullopt;
  if (const std::optional<double> special = infinityOrNan(s, body, negative)) {
    n.real = *special;
    return n;
  }
  // The form is checked here; from_chars then reads the same text without its "_" and "+".
  std::string cleaned = negative ? "-" : "";
  bool anyDigit = false;
  bool pointOrExponent = false;
  size_t i = 0;
  for (bool point = false; i < body.size(); ++i) {
    const char c = body[i];
    if (isDigit(c)) {
      anyDigit = true;
    } else if (c == '.' && !point) {
      point = pointOrExponent = true;
    } else if (c != '_') {
      break;
    }
    if (c != '_') cleaned.push_back(c);
  }
  if (!anyDigit) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    if (!takeExponent(body, i, cleaned)) return std::nullopt;
    pointOrExponent = true;
  }
  if (i != body.size() || !pointOrExponent) return std::nullopt;
  double value = 0;
  const char* end = cleaned.data() + cleaned.size();
  const auto [stop, ec] = std::from_chars(cleaned.data(), end, value);
  if (ec == std::errc() && stop == end) n.real = value;
  return n;  // beyond the range of a 64-bit float: a float form without a value
}

std::optional<Number> yamlNumber(std::string_view s) {
  if (auto n = integerForm(s)) return n;
  return floatForm(s);
}

std::optional<bool> yamlBool(std::string_view s) {
  static constexpr std::array<std::string_view, 11> kYes = {
      "true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
  static constexpr std::array<std::string_view, 11> kNo = {
      "false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"};
  if (std::find(kYes.begin(), kYes.end(), s) != kYes.end()) return true;
  if (std::find(kNo.begin(), kNo.end(), s) != kNo.end()) return false;
  return std::nullopt;
}

int lineOf(const YAML::Node& node) { return node.Mark().line + 1; }

// A value as an error line shows it: scalars in double quotes with control characters escaped,
// collections by their kind only.
std::string describe(const YAML::Node& node) {
  if (node.IsMap()) return "a mapping";
  if (node.IsSequence()) return "a list";
  std::string out = escapedForLog(node.Scalar(), {.quoted = true, .namedReturn = false});
  if (node.Tag() == "!") return "quoted " + out;
  if (node.Tag() != "?") return out + " tagged " + node.Tag();
  return out;
}

// Walks the listed keys of the record, collecting every offending value instead of stopping.
class Decoder {
 public:
  // Takes the non-null value of one listed key; `path` names the key ("web.port").
  using Take = std::function<void(const YAML::Node& value, const std::string& path)>;
  struct Key {
    std::string_view name;
    Take take;
  };

  [[nodiscard]] const std::vector<std::string>& problems() const { return problems_; }
  [[nodiscard]] const std::vector<UnknownKey>& unknownKeys() const { return unknown_; }

  void mapping(const YAML::Node& node, const std::string& path, const std::vector<Key>& keys) {
    if (node.IsNull()) return;
    if (!node.IsMap()) return problem(node, path.empty() ? "top level" : path, "is not a mapping");
    std::map<std::string_view, int> seenAt;  // listed key -> line of its first occurrence
    for (const auto& pair : node) {
      if (!pair.first.IsScalar()) continue;
      const std::string& name = pair.first.Scalar();
      const auto key =
          std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.name == name; });
      const std::string keyPath = path.empty() ? name : std::string(path).append(".").append(name);
      if (key == keys.end()) {
        unknown_.push_back({keyPath, lineOf(pair.first)});
        continue;
      }
      const auto [first, isNew] = seenAt.emplace(key->name, lineOf(pair.first));
      if (!isNew) {
        problems_.push_back("line " + std::to_string(lineOf(pair.first)) + ": " + keyPath +
                            ": repeated key, first given at line " + std::to_string(first->second));
        continue;
      }
      if (!pair.second.IsNull()) key->take(pair.second, keyPath);
    }
  }

  Take section(std::vector<Key> keys) {
    return [this, keys = std::move(keys)](const YAML::Node& value, const std::string& path) {
      mapping(value, path, keys);
    };
  }

  Take text(std::string& field) {
    return [this, &field](const YAML::Node& value, const std::string& path) {
      if (!value.IsScalar()) return problem(value, path, "is not a text");
      field = value.Scalar();
    };
  }

  Take integer(int64_t& field) {
    return [this, &field](const YAML::Node& value, const std::string& path) {
      const std::optional<Number> n = plainNumber(value);
      if (!n) return problem(value, path, kNotInteger);
      if (n->isInteger) {
        if (!n->integer) return problem(value, path, kBeyondRange);
        field = *n->integer;
        return;
      }
      // A float counts by its whole part; 2^63 itself is already beyond the range.
      if (n->real && std::isnan(*n->real)) return problem(value, path, kNotInteger);
      if (!n->real || !(std::fabs(*n->real) < 0x1p63)) return problem(value, path, kBeyondRange);
      field = static_cast<int64_t>(std::trunc(*n->real));
    };
  }

  // An integer from 0 to `most`.
  Take count(int64_t& field, int64_t most) {
    return [this, &field, most, take = integer(field)](const YAML::Node& value,
                                                       const std::string& path) {
      const int64_t before = field;
      const size_t problems = problems_.size();
      take(value, path);
      if (problems_.size() != problems || (field >= 0 && field <= most)) return;
      field = before;
      problem(value, path, "is not between 0 and " + std::to_string(most));
    };
  }

  Take real(std::optional<double>& field) {
    return [this, &field](const YAML::Node& value, const std::string& path) {
      double read = 0;
      const size_t problems = problems_.size();
      real(read)(value, path);
      if (problems_.size() == problems) field = read;
    };
  }

  Take real(double& field) {
    return [this, &field](const YAML::Node& value, const std::string& path) {
      const std::optional<Number> n = plainNumber(value);
      if (!n) return problem(value, path, "is not a float");
      if (!n->real) return problem(value, path, kBeyondRange);
      field = *n->real;
    };
  }

  Take level(log::Level& field) {
    return [this, &field](const YAML::Node& value, const std::string& path) {
      static constexpr std::array<std::pair<std::string_view, log::Level>, 3> kLevels = {
          {{"debug", log::Level::Debug}, {"info", log::Level::Info}, {"error", log::Level::Error}}};
      const auto found =
          value.IsScalar() ? std::find_if(kLevels.begin(), kLevels.end(),
                                          [&](const auto& l) { return l.first == value.Scalar(); })
                           : kLevels.end();
      if (found == kLevels.end()) return problem(value, path, "is not debug, info or error");
      field = found->second;
    };
  }

  // One of `allowed`, as written.
  Take choice(std::string& field, std::vector<std::string_view> allowed) {
    return [this, &field, allowed = std::move(allowed)](const YAML::Node& value,
                                                        const std::string& path) {
      if (!value.IsScalar() ||
          std::find(allowed.begin(), allowed.end(), value.Scalar()) == allowed.end()) {
        std::string names;
        for (const std::string_view name : allowed)
          names += (names.empty() ? "" : ", ") + std::string(name);
        return problem(value, path, "is not one of " + names);
      }
      field = value.Scalar();
    };
  }

  // A list of texts; one text alone stands for a list of one.
  Take texts(std::vector<std::string>& field) {
    return [this, &field](const YAML::Node& value, const std::string& path) {
      if (value.IsScalar()) {
        field = {value.Scalar()};
        return;
      }
      if (!value.IsSequence()) return problem(value, path, "is not a list of texts");
      field.clear();
      for (size_t i = 0; i < value.size(); ++i) {
        if (!value[i].IsScalar()) {
          return problem(value[i], path + "[" + std::to_string(i) + "]", "is not a text");
        }
        field.push_back(value[i].Scalar());
      }
    };
  }

  // A list of maintenance windows; one text alone stands for a list of one. Each entry that does
  // not read is named with what is wrong with it.
  Take windows(std::vector<MaintenanceWindow>& field) {
    return [this, &field](const YAML::Node& value, const std::string& path) {
      std::vector<std::string> written;
      const size_t before = problems_.size();
      texts(written)(value, path);
      if (problems_.size() != before) return;
      field.clear();
      for (size_t i = 0; i < written.size(); ++i) {
        const YAML::Node& entry = value.IsSequence() ? value[i] : value;
        Result<MaintenanceWindow> window = parseMaintenanceWindow(written[i]);
        if (!window) {
          const std::string entryPath =
              value.IsSequence() ? path + "[" + std::to_string(i) + "]" : path;
          problem(entry, entryPath,
                  "is not a maintenance window: " + window.error().text() +
                      " (write it as \"03:00-03:15\" or \"Mon,Thu 03:00-03:15\")");
          continue;
        }
        field.push_back(std::move(window).value());
      }
    };
  }

  // A list of mappings, each decoded into a fresh element with the keys `keysOf` gives for it
  // and then completed by `complete`, which gives the complaint about a whole entry (or nothing).
  template <class T>
  Take entries(std::vector<T>& field,
               std::function<std::vector<Key>(T&, const YAML::Node& entry)> keysOf,
               std::function<std::optional<std::string>(T&)> complete) {
    return [this, &field, keysOf, complete](const YAML::Node& value, const std::string& path) {
      if (!value.IsSequence()) return problem(value, path, "is not a list");
      for (size_t i = 0; i < value.size(); ++i) {
        const std::string entryPath = path + "[" + std::to_string(i) + "]";
        T entry;
        const size_t before = problems_.size();
        if (!value[i].IsMap()) {
          problem(value[i], entryPath, "is not a mapping");
          continue;
        }
        mapping(value[i], entryPath, keysOf(entry, value[i]));
        if (problems_.size() != before) continue;
        if (std::optional<std::string> complaint = complete(entry)) {
          problems_.push_back("line " + std::to_string(lineOf(value[i])) + ": " + entryPath + ": " +
                              *complaint);
          continue;
        }
        field.push_back(std::move(entry));
      }
    };
  }

  // An absolute http or https URL with a host, or the empty text for none.
  Take webAddress(std::string& field) {
    return [this, &field](const YAML::Node& value, const std::string& path) {
      if (!value.IsScalar() || (!value.Scalar().empty() && !isWebAddress(value.Scalar()))) {
        return problem(value, path, "is not an http(s) URL");
      }
      field = value.Scalar();
    };
  }

  Take boolean(bool& field) {
    return [this, &field](const YAML::Node& value, const std::string& path) {
      const std::optional<bool> b = isPlain(value) ? yamlBool(value.Scalar()) : std::nullopt;
      if (!b) return problem(value, path, "is not a boolean");
      field = *b;
    };
  }

 private:
  static bool isPlain(const YAML::Node& node) { return node.IsScalar() && node.Tag() == "?"; }

  static std::optional<Number> plainNumber(const YAML::Node& node) {
    return isPlain(node) ? yamlNumber(node.Scalar()) : std::nullopt;
  }

  static constexpr const char* kNotInteger = "is not an integer";
  static constexpr const char* kBeyondRange = "is beyond the 64-bit range";

  // One line of the error: where, which key, the value and what is wrong with it.
  void problem(const YAML::Node& value, const std::string& path, std::string_view complaint) {
    problems_.push_back("line " + std::to_string(lineOf(value)) + ": " + path + ": " +
                        describe(value) + " " + std::string(complaint));
  }

  std::vector<std::string> problems_;
  std::vector<UnknownKey> unknown_;
};

// Parses the first document only; later documents are never looked at.
Result<YAML::Node> parse(std::string_view yaml) {
  auto at = [](const YAML::Mark& mark) {
    if (mark.is_null()) return std::string();
    return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) +
           ": ";
  };
  try {
    return YAML::Load(std::string(yaml));
  } catch (const YAML::DeepRecursion& e) {
    return Error(at(e.mark) + "nesting too deep");
  } catch (const YAML::Exception& e) {
    return Error(at(e.mark) + e.msg);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// Bounds of the listener's settings: beyond them a value is surely a mistake.
constexpr int64_t kMostThreads = 1024;
constexpr int64_t kMostConnections = 100'000'000;
constexpr int64_t kLongestLimit = int64_t{365} * 24 * 3600;  // seconds
constexpr int64_t kMostMemoryBudget = int64_t{1} << 20;             // MiB
constexpr int64_t kLongestKeep = int64_t{100} * 366;         // days
constexpr int64_t kLongestRepeat = int64_t{366} * 24 * 60;   // minutes

// The row of the kind an entry names (its first `kind`), read before the entry's other keys so
// that they are taken by that row; nullptr while it names none that `kinds` holds.
const ChannelKind* kindOf(const YAML::Node& entry, std::span<const ChannelKind> kinds) {
  for (const auto& pair : entry) {
    if (pair.first.IsScalar() && pair.first.Scalar() == "kind") {
      return pair.second.IsScalar() ? findChannelKind(kinds, pair.second.Scalar()) : nullptr;
    }
  }
  return nullptr;
}

// The keys of an entry of `kind`: what its row takes. While the kind is not known, every kind's
// keys, so that their values are still checked before the kind is complained of.
std::vector<Decoder::Key> channelKeys(Decoder& d, ChannelConfig& c, const ChannelKind* kind) {
  std::vector<Decoder::Key> keys = {{"kind", d.text(c.Kind)}};
  for (const ChannelKeyField& field : kChannelKeyFields) {
    if (kind != nullptr && !kind->takes(field.key)) continue;
    keys.push_back(
        {field.name, field.text != nullptr ? d.text(c.*field.text) : d.texts(c.*field.texts)});
  }
  return keys;
}

bool given(const ChannelConfig& c, const ChannelKeyField& field) {
  return field.text != nullptr ? !(c.*field.text).empty() : !(c.*field.texts).empty();
}

// An entry of an unknown kind, or without what its kind needs, names what is wrong; otherwise its
// endpoint is its service's unless it names one.
std::optional<std::string> completeChannel(ChannelConfig& c, std::span<const ChannelKind> kinds) {
  if (c.Kind.empty()) return "has no kind";
  const ChannelKind* kind = findChannelKind(kinds, c.Kind);
  if (kind == nullptr) return "unknown kind \"" + c.Kind + "\"";
  for (const ChannelKeyField& field : kChannelKeyFields) {
    if (kind->required.contains(field.key) && !given(c, field)) {
      return c.Kind + " needs " + std::string(field.name);
    }
  }
  if (c.Endpoint.empty()) c.Endpoint = kind->endpoint;
  return std::nullopt;
}

// A list of web.viewers or web.tokens: each entry a name and its hash under `hashKey`. Whether
// the hash is one is checked where it is used (web/access.h).
Decoder::Take credentials(Decoder& d, std::vector<CredentialConfig>& field,
                          std::string_view hashKey) {
  return d.entries<CredentialConfig>(
      field,
      [&d, hashKey](CredentialConfig& entry, const YAML::Node& /*node*/) {
        return std::vector<Decoder::Key>{{"name", d.text(entry.Name)},
                                         {hashKey, d.text(entry.Hash)}};
      },
      [hashKey](CredentialConfig& entry) -> std::optional<std::string> {
        if (entry.Name.empty()) return "has no name";
        if (entry.Hash.empty()) return "has no " + std::string(hashKey);
        return std::nullopt;
      });
}

}  // namespace

Result<Decoded> decode(std::string_view yaml, std::span<const ChannelKind> channelKinds) {
  Result<YAML::Node> root = parse(yaml);
  if (!root) return root.error();

  ConfigData c;
  Decoder d;
  d.mapping(
      root.value(), "",
      {
          {"web", d.section({{"host", d.text(c.Web.Host)},
                             {"port", d.integer(c.Web.Port)},
                             {"threads", d.count(c.Web.Threads, kMostThreads)},
                             {"maxConnections", d.count(c.Web.MaxConnections, kMostConnections)},
                             {"headerTimeout", d.count(c.Web.HeaderTimeout, kLongestLimit)},
                             {"idleTimeout", d.count(c.Web.IdleTimeout, kLongestLimit)},
                             {"writeTimeout", d.count(c.Web.WriteTimeout, kLongestLimit)},
                             {"pingInterval", d.count(c.Web.PingInterval, kLongestLimit)},
                             {"pongTimeout", d.count(c.Web.PongTimeout, kLongestLimit)},
                             {"publicUrl", d.webAddress(c.Web.PublicUrl)},
                             {"maxConnectionsPerAddress",
                              d.count(c.Web.MaxConnectionsPerAddress, kMostConnections)},
                             {"trustedProxies", d.texts(c.Web.TrustedProxies)},
                             {"memoryBudget", d.count(c.Web.MemoryBudget, kMostMemoryBudget)},
                             {"access", d.choice(c.Web.Access, {"public", "counts", "private"})},
                             {"badgePublic", d.boolean(c.Web.BadgePublic)},
                             {"viewers", credentials(d, c.Web.Viewers, "passwordHash")},
                             {"tokens", credentials(d, c.Web.Tokens, "hash")}})},
          {"rcon", d.section({{"host", d.text(c.Rcon.Host)},
                              {"port", d.integer(c.Rcon.Port)},
                              {"password", d.text(c.Rcon.Password)},
                              {"mspt", d.boolean(c.Rcon.Mspt)}})},
          {"server_info", d.section({{"name", d.text(c.ServerInfo.Name)},
                                     {"address", d.text(c.ServerInfo.Address)},
                                     {"website", d.text(c.ServerInfo.Website)},
                                     {"description", d.text(c.ServerInfo.Description)}})},
          {"warn",
           d.section({
               {"enabled", d.boolean(c.Warn.Enabled)},
               {"dingtalkBot", d.section({{"enabled", d.boolean(c.Warn.DingTalkBot.Enabled)},
                                          {"accessToken", d.text(c.Warn.DingTalkBot.AccessToken)},
                                          {"secret", d.text(c.Warn.DingTalkBot.Secret)},
                                          {"atMobile", d.text(c.Warn.DingTalkBot.AtMobile)},
                                          {"endpoint", d.text(c.Warn.DingTalkBot.Endpoint)}})},
               {"enabledType",
                d.section(
                    {{"lowTps",
                      d.section({{"enabled", d.boolean(c.Warn.EnabledType.LowTps.Enabled)},
                                 {"threshold", d.real(c.Warn.EnabledType.LowTps.Threshold)},
                                 {"for", d.count(c.Warn.EnabledType.LowTps.For, kLongestLimit)},
                                 {"recoverAt", d.real(c.Warn.EnabledType.LowTps.RecoverAt)}})},
                     {"lag",
                      d.section({{"enabled", d.boolean(c.Warn.EnabledType.Lag.Enabled)},
                                 {"mspt", d.real(c.Warn.EnabledType.Lag.Mspt)},
                                 {"for", d.count(c.Warn.EnabledType.Lag.For, kLongestLimit)},
                                 {"recoverAt", d.real(c.Warn.EnabledType.Lag.RecoverAt)}})},
                     {"offline", d.boolean(c.Warn.EnabledType.Offline)},
                     {"offlineAfter", d.count(c.Warn.EnabledType.OfflineAfter, kLongestLimit)}})},
               {"channels", d.entries<ChannelConfig>(
                                c.Warn.Channels,
                                [&d, channelKinds](ChannelConfig& entry, const YAML::Node& node) {
                                  return channelKeys(d, entry, kindOf(node, channelKinds));
                                },
                                [channelKinds](ChannelConfig& entry) {
                                  return completeChannel(entry, channelKinds);
                                })},
               {"style", d.choice(c.Warn.Style, {"classic", "detailed"})},
               {"language", d.choice(c.Warn.Language, {"zh", "en"})},
               {"announceStart", d.boolean(c.Warn.AnnounceStart)},
               {"maintenance", d.windows(c.Warn.Maintenance)},
               {"repeatEvery", d.count(c.Warn.RepeatEvery, kLongestRepeat)},
           })},
          {"metrics", d.section({{"address", d.text(c.Metrics.Address)},
                                 {"playerSeries", d.boolean(c.Metrics.PlayerSeries)},
                                 {"allow", d.texts(c.Metrics.Allow)}})},
          {"log", d.section({{"level", d.level(c.Log.Level)}})},
          {"history", d.section({{"keepDays", d.count(c.History.KeepDays, kLongestKeep)}})},
          {"privacy",
           d.section({{"hiddenPlayers", d.texts(c.Privacy.HiddenPlayers)},
                      {"forgetAfterDays", d.count(c.Privacy.ForgetAfterDays, kLongestKeep)}})},
      });
  const std::vector<std::string>& problems = d.problems();
  if (problems.empty()) return Decoded{.config = std::move(c), .unknownKeys = d.unknownKeys()};
  std::string text = std::to_string(problems.size()) +
                     (problems.size() == 1 ? " problem" : " problems") + " in the configuration:";
  for (const std::string& p : problems) text += "\n  " + p;
  return Error(text);
}

}  // namespace corvane::config
