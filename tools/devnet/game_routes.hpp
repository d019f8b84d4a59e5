// The stand-in network's game tickets: "POST /api/v1/game-tickets" with a live session's bearer
// token answers a fresh one-time ticket for the signed-in player, naming the build's primary game
// server. The stand-in keeps every ticket it issued, and a ticket can be redeemed once, as the
// game server would take it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "devnet/account_routes.hpp"
#include "devnet/server.hpp"

namespace tamsel::devnet {

inline constexpr std::string_view game_tickets_path = "/api/v1/game-tickets";

class GameTickets {
public:
    explicit GameTickets(std::shared_ptr<const AccountDirectory> accounts);

    // The route handler: 401 without a live session, else 200 with
    // {"ticket","expiresAt","serverId"}.
    Answer issue(const Request& request);

    // The player a ticket was issued to, the first time it is redeemed; nothing for an unknown
    // ticket or one redeemed before.
    std::optional<std::string> redeem(std::string_view ticket);
    std::size_t issued() const;

private:
    std::shared_ptr<const AccountDirectory> accounts_;
    mutable std::mutex mutex_;
    // ticket -> the player's name, while it has not been redeemed.
    std::map<std::string, std::string, std::less<>> unredeemed_;
    std::size_t issued_ = 0;
};

std::shared_ptr<GameTickets> add_game_routes(Server& server,
                                             std::shared_ptr<const AccountDirectory> accounts);

}  // namespace tamsel::devnet
