// The stand-in network as a whole: the host names it answers under and every route it serves.
// Each group of routes lives in its own unit (update_routes.hpp, release_routes.hpp, …) and is
// added here, so the program and in-process tests serve the same network.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devnet/release_builder.hpp"
#include "devnet/server.hpp"
#include "devnet/tls_authority.hpp"
#include "devnet/update_routes.hpp"

namespace tamsel::devnet {

// The API host and web site (the devnet build's apex domain).
inline constexpr std::string_view api_host = "localhost";
// The release host: the launcher's update feed and its packages, and the distribution's mirror.
inline constexpr std::string_view release_host = "releases.localhost";

// The host names a launcher reaches the network under (the two mod CDNs among them), for
// CONNECT_TO mappings; the devnet launcher names the same ones.
std::vector<std::string> stand_in_host_names();
// Every host name the network answers under, for its leaf certificate: those above and the
// control host, which only a developer or a test contacts.
std::vector<std::string> served_host_names();

struct StandInOptions {
    // The update feed offers this release until its package has been fetched once
    // (add_update_routes).
    std::optional<UpdateRelease> newer_update = std::nullopt;
    // The game releases served; empty: default_demo_releases().
    std::vector<std::shared_ptr<const BuiltRelease>> releases = {};
    // What the control route's "wrong-host" certificate order presents.
    std::optional<TlsIdentity> wrong_host_identity = std::nullopt;
};

// Adds all of the network's routes to `server`.
void add_stand_in_routes(Server& server, StandInOptions options);
// The same with the default releases; with `newer_update`, the update feed offers that release.
void add_stand_in_routes(Server& server, std::optional<UpdateRelease> newer_update = std::nullopt);

}  // namespace tamsel::devnet
