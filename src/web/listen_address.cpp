#include "web/listen_address.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace corvane::web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;  // NOLINT(readability-identifier-naming): Asio's own name
using boost::system::error_code;

std::string reasonOf(const error_code& ec) {
  std::string text = ec.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string addressText(const tcp::endpoint& endpoint) {
  asio::ip::address ip = endpoint.address();
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
  }
  const std::string host = ip.to_string();
  const std::string port = std::to_string(endpoint.port());
  return ip.is_v6() ? "[" + host + "]:" + port : host + ":" + port;
}

Result<ListenTarget> resolveListenAddress(asio::io_context& io, std::string_view address) {
  const std::string prefix = "listen tcp: address " + std::string(address) + ": ";
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Error(prefix + "missing port in address");
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return Error(prefix + "missing ']' in address");
    host = host.substr(1, host.size() - 2);
    if (host.find_first_of("[]") != std::string_view::npos) {
      return Error(prefix + "unexpected '[' in address");
    }
  } else if (host.find(':') != std::string_view::npos) {
    return Error(prefix + "too many colons in address");
  } else if (host.find_first_of("[]") != std::string_view::npos) {
    return Error(prefix + "unexpected '[' in address");
  }

  uint16_t portValue = 0;
  const auto [end, failed] = std::from_chars(port.data(), port.data() + port.size(), portValue);
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      failed != std::errc() || end != port.data() + port.size()) {
    return Error(prefix + "invalid port");
  }

  if (host.empty()) return ListenTarget{{asio::ip::address_v6::any(), portValue}, true};
  error_code ec;
  const asio::ip::address ip = asio::ip::make_address(std::string(host), ec);
  if (!ec) return ListenTarget{{ip, portValue}, ip.is_unspecified()};

  tcp::resolver resolver(io);
  const auto results =
      resolver.resolve(std::string(host), std::string(port),
                       tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    return Error("listen tcp: lookup " + std::string(host) + ": " +
                 (ec ? reasonOf(ec) : std::string("no such host")));
  }
  // Like the host's own tools, prefer an IPv4 address when the name has both.
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) return ListenTarget{entry.endpoint(), false};
  }
  return ListenTarget{results.begin()->endpoint(), false};
}

}  // namespace corvane::web
