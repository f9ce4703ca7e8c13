#pragma once
// Where a listener listens: the address text of the configuration ("host:port") read and
// resolved, and endpoints written back as the texts of log lines and errors.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::web {

// Where to listen, once the address text is read: the endpoint, and whether it is the
// unspecified address that should serve both families.
struct ListenTarget {
  boost::asio::ip::tcp::endpoint endpoint;
  bool everyAddress = false;
};

// Reads "host:port" (an IPv6 host in brackets; an empty host for every local address) and looks
// a host name up, preferring its IPv4 address. The refusal is worded "listen tcp: address A:
// REASON" for a text that does not read, "listen tcp: lookup HOST: REASON" for a name not found.
Result<ListenTarget> resolveListenAddress(boost::asio::io_context& io, std::string_view address);

// "ip:port", an IPv6 address in brackets and one mapped from IPv4 as plain IPv4.
std::string addressText(const boost::asio::ip::tcp::endpoint& endpoint);

// The system's reason for a failure, in the lower-case form error texts use mid-sentence.
std::string reasonOf(const boost::system::error_code& ec);

}  // namespace corvane::web
