#pragma once
// The status badge at "/badge.svg", for server lists and websites: the server's state (online,
// lagging, offline) and its players online out of the most it takes, never a player's name; with
// "?name=1" the server's name (server_info.name) on its left. It follows web.access as the API
// does, but in private mode it is shown to everyone when web.badgePublic says so.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/access.h"
#include "web/handler.h"
#include "web/status_api.h"

namespace corvane::web {

// The server at this moment, as the badge shows it.
struct ServerGlance {
  bool online = false;
  std::optional<double> tps;  // the latest reading; none before one, or for a players-only server
  int64_t players = 0;
  int64_t maxPlayers = 0;
};

enum class BadgeState { Online, Lagging, Offline };

// Below this TPS the server reads as lagging while the low-TPS rule is off, as on the dashboard.
inline constexpr double kLaggingTps = 15;

// Lagging when its TPS is below the low-TPS threshold (kLaggingTps while the rule is off).
BadgeState badgeStateOf(const ServerGlance& glance, const Thresholds& thresholds);

// The badge as an SVG document: `name` (empty for none) on the left, escaped for XML.
std::string badgeSvg(const ServerGlance& glance, const Thresholds& thresholds,
                     std::string_view name);

// The route handler. `glance` gives the live status at each request; `serverName` is shown when
// the request asks for it.
class BadgeHandler {
 public:
  BadgeHandler(std::string serverName, Thresholds thresholds,
               std::function<ServerGlance()> glance, std::shared_ptr<Access> access,
               bool badgePublic);
  boost::asio::awaitable<void> operator()(ResponseWriter& writer, const Request& request) const;

 private:
  std::string serverName_;
  Thresholds thresholds_;
  std::function<ServerGlance()> glance_;
  std::shared_ptr<Access> access_;
  bool badgePublic_;
};

}  // namespace corvane::web
