#include "devnet/stand_in_network.hpp"

#include "devnet/account_routes.hpp"
#include "devnet/skin_routes.hpp"
#include "devnet/update_routes.hpp"

namespace tamsel::devnet {

std::vector<std::string> stand_in_host_names() {
    return {std::string(api_host), std::string(release_host)};
}

void add_stand_in_routes(Server& server) {
    add_update_routes(server);
    const auto accounts = add_account_routes(server);
    add_skin_routes(server, accounts);
}

}  // namespace tamsel::devnet
