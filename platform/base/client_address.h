// Who counts as a local client: address lists of the kind the options hold ("loopback",
// addresses and IPv4 networks such as "10.0.0.0/8", separated by commas, semicolons or blanks),
// and requests forwarded by reverse proxies, which speak for their client only when trusted.
#pragma once

#include <string_view>

namespace qm::text {

// True when an address text names this machine (127.0.0.0/8, ::1, ::ffff:127.x.x.x).
bool isLoopbackAddress(std::string_view address);

// True when address matches an entry of list.
bool addressInList(std::string_view address, std::string_view list);

// Whether a request comes from a local client. An empty list means "loopback". A request that a
// proxy forwarded (forwardedFor not empty) is local only when the proxy is trusted and the client
// it names (the last address it added) is in the list.
bool isLocalClient(std::string_view remoteAddress, std::string_view forwardedFor, std::string_view localList,
                   std::string_view trustedProxies);

}  // namespace qm::text
