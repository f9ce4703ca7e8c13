#include "web/listen_address.h"

#include <cctype>

#include "common/host_port.h"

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
  const Result<HostPort> read = readHostPort(address, HostPortForm::Listen);
  if (!read) return Error(prefix + read.error().text());
  const std::string_view host = read.value().host;
  const std::string_view port = read.value().portText;
  const uint16_t portValue = read.value().port;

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
