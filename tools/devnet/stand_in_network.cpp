#include "devnet/stand_in_network.hpp"

#include <utility>

#include "devnet/account_routes.hpp"
#include "devnet/skin_routes.hpp"
#include "devnet/update_routes.hpp"

namespace tamsel::devnet {

std::vector<std::string> stand_in_host_names() {
    return {std::string(api_host), std::string(release_host)};
}

void add_stand_in_routes(Server& server, std::optional<UpdateRelease> newer_update) {
    add_update_routes(server, default_update_release(), std::move(newer_update));
    const auto accounts = add_account_routes(server);
    add_skin_routes(server, accounts);
}

}  // namespace tamsel::devnet
