// The stand-in network as a whole: the host names it answers under and every route it serves.
// Each group of routes lives in its own unit (update_routes.hpp, …) and is added here, so the
// program and in-process tests serve the same network.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devnet/server.hpp"
#include "devnet/update_routes.hpp"

namespace tamsel::devnet {

// The API host and web site (the devnet build's apex domain).
inline constexpr std::string_view api_host = "localhost";
// The release host: the launcher's update feed and its packages.
inline constexpr std::string_view release_host = "releases.localhost";

// Every host name the network answers under, for the leaf certificate and CONNECT_TO mappings.
std::vector<std::string> stand_in_host_names();

// Adds all of the network's routes to `server`; with `newer_update`, the update feed offers that
// release until its package has been fetched once (add_update_routes).
void add_stand_in_routes(Server& server, std::optional<UpdateRelease> newer_update = std::nullopt);

}  // namespace tamsel::devnet
