#pragma once
// What a reverse proxy says of a request it passes on, in X-Forwarded-For, X-Forwarded-Host and
// X-Forwarded-Proto. Believed only from the proxies the operator names: any client can send them.

#include <optional>
#include <string>

#include "common/result.h"
#include "web/address_ranges.h"
#include "web/handler.h"

namespace corvane::web {

struct Forwarded {
  std::optional<IpAddress> client;  // the visitor, from X-Forwarded-For
  std::optional<std::string> host;  // the host the visitor asked for, from X-Forwarded-Host
};

// Reads the headers of a request whose peer is one of `trusted`. X-Forwarded-For (all its fields,
// in order) is walked from its end, where the peer added the address it took the request from,
// past the addresses in `trusted`, to the first that is not one: that is the visitor (all of them
// trusted: the first). X-Forwarded-Host gives its last entry, a host with an optional port.
// X-Forwarded-Proto must be "http" or "https"; no answer depends on the scheme, every Location is
// a relative reference. An entry that is none of these (reached in the walk, for
// X-Forwarded-For) gives the refusal, which names the header and shows its value escaped: then
// nothing of the request is believed.
Result<Forwarded> readForwarded(const Request& request, const AddressRanges& trusted);

}  // namespace corvane::web
