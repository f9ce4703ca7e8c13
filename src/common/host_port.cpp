#include "common/host_port.h"

#include <algorithm>
#include <charconv>

namespace corvane {

namespace {

// The host of an address to listen on: an IPv6 one in brackets, and no other colon or bracket.
Result<std::string_view> listenHost(std::string_view host) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return Error("missing ']' in address");
    host = host.substr(1, host.size() - 2);
    if (host.find_first_of("[]") != std::string_view::npos) {
      return Error("unexpected '[' in address");
    }
  } else if (host.find(':') != std::string_view::npos) {
    return Error("too many colons in address");
  } else if (host.find_first_of("[]") != std::string_view::npos) {
    return Error("unexpected '[' in address");
  }
  return host;
}

}  // namespace

Result<HostPort> readHostPort(std::string_view text, HostPortForm form) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return Error("missing port in address");
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (form == HostPortForm::Listen) {
    Result<std::string_view> listened = listenHost(host);
    if (!listened) return listened.error();
    host = listened.value();
  } else if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }

  // The game server's port is the configuration's number written out, of any width; a port to
  // listen on has at most five digits.
  unsigned value = 0;
  const auto [end, failed] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || (form == HostPortForm::Listen && port.size() > 5) ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      failed != std::errc() || end != port.data() + port.size() || value > 65535) {
    return Error("invalid port");
  }
  return HostPort{host, port, static_cast<uint16_t>(value)};
}

std::string hostPortText(std::string_view host, int64_t port) {
  return std::string(host) + ":" + std::to_string(port);
}

}  // namespace corvane
