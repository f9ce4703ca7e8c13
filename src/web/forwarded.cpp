#include "web/forwarded.h"

#include <vector>

#include "common/joined.h"
#include "common/trim.h"
#include "web/limit_log.h"

namespace corvane::web {

namespace ip = boost::asio::ip;

namespace {

// The comma-separated entries of every `field` of the request, in order, blanks trimmed.
std::vector<std::string_view> entriesOf(const Request& request, std::string_view field) {
  std::vector<std::string_view> entries;
  auto [begin, end] = request.equal_range(field);
  for (auto it = begin; it != end; ++it) {
    std::string_view rest = it->value();
    for (;;) {
      const size_t comma = rest.find(',');
      entries.push_back(trimmed(rest.substr(0, comma), " \t"));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return entries;
}

// An address as proxies write it: "192.0.2.7", "2001:db8::1", and with a port "192.0.2.7:443"
// or "[2001:db8::1]:443". Not read by readHostPort (common/host_port.h), whose texts always have a
// port: here the port is optional, so a bare IPv6 address is the whole entry, and the port is
// dropped unread, since only the address names the visitor.
std::optional<IpAddress> addressOf(std::string_view entry) {
  if (entry.starts_with('[')) {
    const size_t close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = entry.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    entry = entry.substr(1, close - 1);
    boost::system::error_code ec;
    const ip::address_v6 v6 = ip::make_address_v6(std::string(entry), ec);
    if (ec) return std::nullopt;
    return unmapped(v6);
  }
  if (const size_t colon = entry.find(':');
      colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    entry = entry.substr(0, colon);  // IPv4 with a port
  }
  boost::system::error_code ec;
  const IpAddress address = ip::make_address(std::string(entry), ec);
  if (ec) return std::nullopt;
  return unmapped(address);
}

// A host as a Host header names it: letters, digits, "-", ".", ":" and brackets, at most 255.
bool isHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  for (const char c : host) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == ':' || c == '[' || c == ']' || c == '_';
    if (!fits) return false;
  }
  return true;
}

Error garbage(const Request& request, std::string_view field) {
  std::vector<std::string_view> values;
  auto [begin, end] = request.equal_range(field);
  for (auto it = begin; it != end; ++it) values.emplace_back(it->value());
  return Error(std::string(field) + ": " + clientBytes(joined(values, ", ")));
}

}  // namespace

Result<Forwarded> readForwarded(const Request& request, const AddressRanges& trusted) {
  Forwarded forwarded;
  const std::vector<std::string_view> hops = entriesOf(request, "X-Forwarded-For");
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    const std::optional<IpAddress> address = addressOf(*hop);
    if (!address) return garbage(request, "X-Forwarded-For");
    forwarded.client = address;
    if (!trusted.contains(*address)) break;
  }
  if (const auto hosts = entriesOf(request, "X-Forwarded-Host"); !hosts.empty()) {
    if (!isHost(hosts.back())) return garbage(request, "X-Forwarded-Host");
    forwarded.host = std::string(hosts.back());
  }
  if (const auto protos = entriesOf(request, "X-Forwarded-Proto"); !protos.empty()) {
    if (!boost::beast::iequals(protos.back(), "http") &&
        !boost::beast::iequals(protos.back(), "https")) {
      return garbage(request, "X-Forwarded-Proto");
    }
  }
  return forwarded;
}

}  // namespace corvane::web
