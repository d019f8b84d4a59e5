// Steering a running stand-in network from outside, on a host the launcher never contacts:
//   POST   https://control.localhost/faults        a fault order (route_faults.hpp's JSON) for
//                                                  the next "count" requests of a route
//   DELETE https://control.localhost/faults        forgets the orders not yet used up
//   POST   https://control.localhost/certificates  {"host":"cdn.modrinth.com",
//                                                   "certificate":"wrong-host"|"own"}: the
//                                                  certificate presented for that host by SNI
// Answers are JSON: {"applied":…} or {"error":"<why>"} with status 400.
#pragma once

#include <optional>
#include <string_view>

#include "devnet/server.hpp"
#include "devnet/tls_authority.hpp"

namespace tamsel::devnet {

inline constexpr std::string_view control_host = "control.localhost";

// `wrong_host` is the certificate "wrong-host" presents: valid, but for names the stand-in hosts
// are not. Without it the certificate order answers 400.
void add_control_routes(Server& server, std::optional<TlsIdentity> wrong_host = std::nullopt);

}  // namespace tamsel::devnet
