/*
 * Assembles the network from its route groups and lists the host names it uses. The account routes
 * come before the skin, music and game routes, which are all handed the directory they return.
 */
#include "devnet/stand_in_network.hpp"

#include <utility>

#include "devnet/account_routes.hpp"
#include "devnet/control_routes.hpp"
#include "devnet/game_routes.hpp"
#include "devnet/music_routes.hpp"
#include "devnet/release_routes.hpp"
#include "devnet/skin_routes.hpp"
#include "manifest/manifest_rules.hpp"

namespace tamsel::devnet {

std::vector<std::string> stand_in_host_names() {
    return {std::string(api_host), std::string(release_host),
            std::string(manifest::modrinth_cdn_host), std::string(manifest::curseforge_cdn_host)};
}

// Extends the launcher's list rather than repeating it, so a host added there is also covered
// here.
std::vector<std::string> served_host_names() {
    auto names = stand_in_host_names();
    names.emplace_back(control_host);
    return names;
}

void add_stand_in_routes(Server& server, StandInOptions options) {
    add_update_routes(server, default_update_release(), std::move(options.newer_update));
    const auto accounts = add_account_routes(server);
    // The returned skin directory can be dropped here because its route handlers keep it alive.
    add_skin_routes(server, accounts);
    add_music_routes(server, accounts);
    add_game_routes(server, accounts);
    add_release_routes(
        server, options.releases.empty() ? default_demo_releases() : std::move(options.releases));
    add_control_routes(server, std::move(options.wrong_host_identity));
}

// Leaves the release list empty, which makes the other overload choose the demo releases.
void add_stand_in_routes(Server& server, std::optional<UpdateRelease> newer_update) {
    add_stand_in_routes(server, StandInOptions{.newer_update = std::move(newer_update)});
}

}  // namespace tamsel::devnet
