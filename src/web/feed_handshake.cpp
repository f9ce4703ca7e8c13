#include "web/feed_handshake.h"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>

#include "common/trim.h"
#include "web/reply.h"

namespace corvane::web {

namespace {

// Whether any of the request's `field` headers lists `token` among its comma-separated tokens.
bool hasToken(const Request& request, http::field field, std::string_view token) {
  auto [begin, end] = request.equal_range(field);
  for (auto it = begin; it != end; ++it) {
    std::string_view rest = it->value();
    while (true) {
      const auto comma = rest.find(',');
      if (boost::beast::iequals(trimmed(rest.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

// The Origin's host, with its port if it has one, must be the request's Host. An Origin that is
// not a URL fails.
bool sameHost(std::string_view origin, std::string_view host) {
  const auto url = boost::urls::parse_uri_reference(origin);
  return url && boost::beast::iequals(url->encoded_host_and_port(), host);
}

// A web origin (RFC 6454, section 4): scheme and host in lower case, and the port, which a URL
// may leave to its scheme's default.
struct WebOrigin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const WebOrigin&) const = default;
};

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = boost::beast::detail::ascii_tolower(c);
  return out;
}

std::optional<WebOrigin> originOf(std::string_view text) {
  const auto url = boost::urls::parse_absolute_uri(text);
  if (!url || !url->has_authority()) return std::nullopt;
  WebOrigin origin{lowerCase(url->scheme()), lowerCase(url->encoded_host()), url->port()};
  const uint16_t byScheme = boost::urls::default_port(url->scheme_id());
  if (origin.port.empty() && byScheme != 0) origin.port = std::to_string(byScheme);
  return origin;
}

// The standard Base64 form of 16 bytes: 22 digits and "==", which the decoder reads up to the
// padding.
bool isValidKey(std::string_view key) {
  namespace base64 = boost::beast::detail::base64;
  constexpr size_t kDigits = 22;
  if (key.size() != kDigits + 2 || !key.ends_with("==")) return false;
  char bytes[base64::decoded_size(kDigits + 2)];
  return base64::decode(bytes, key.data(), key.size()).second == kDigits;
}

}  // namespace

bool originAllowed(const Request& request, std::string_view publicUrl) {
  const auto origin = request.find(http::field::origin);
  if (origin == request.end()) return true;
  if (publicUrl.empty()) return sameHost(origin->value(), request[http::field::host]);
  const std::optional<WebOrigin> from = originOf(origin->value());
  return from && from == originOf(publicUrl);
}

std::optional<HandshakeRefusal> checkHandshake(const Request& request, std::string_view publicUrl) {
  if (!hasToken(request, http::field::connection, "upgrade")) {
    return HandshakeRefusal{http::status::bad_request,
                            "the Connection header has no \"upgrade\" token"};
  }
  if (!hasToken(request, http::field::upgrade, "websocket")) {
    return HandshakeRefusal{http::status::bad_request,
                            "the Upgrade header has no \"websocket\" token"};
  }
  if (request.method() != http::verb::get) {
    return HandshakeRefusal{http::status::method_not_allowed, "the request method is not GET"};
  }
  if (!hasToken(request, http::field::sec_websocket_version, "13")) {
    return HandshakeRefusal{http::status::bad_request,
                            "the Sec-WebSocket-Version header has no \"13\" token"};
  }
  if (!originAllowed(request, publicUrl)) {
    return HandshakeRefusal{http::status::forbidden,
                            publicUrl.empty()
                                ? "the Origin header does not name the requested host"
                                : "the Origin header does not name the origin of web.publicUrl"};
  }
  if (!isValidKey(request[http::field::sec_websocket_key])) {
    return HandshakeRefusal{http::status::bad_request,
                            "the Sec-WebSocket-Key header is not the Base64 form of 16 bytes"};
  }
  return std::nullopt;
}

std::string acceptKey(std::string_view key) {
  boost::beast::websocket::detail::sec_ws_accept_type accept;
  boost::beast::websocket::detail::make_sec_ws_accept(accept, key);
  return std::string(accept.data(), accept.size());
}

void refuseHandshake(ResponseWriter& writer, http::status status) {
  StringResponse response;
  response.set("Sec-Websocket-Version", "13");
  setPlainTextError(response, status, http::obsolete_reason(status));
  writer.write(response);
}

std::string switchingProtocols(std::string_view key) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         acceptKey(key) + "\r\n\r\n";
}

}  // namespace corvane::web
