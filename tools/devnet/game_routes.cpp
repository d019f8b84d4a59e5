/*
 * Issues game tickets to signed-in players over HTTP and exchanges each for the player's name. A
 * request goes from the route to issue, which authenticates it, makes a random ticket and
 * remembers it beside the username; redeem later removes that entry. One mutex guards both the map
 * and the counter, so issuing and redeeming may run on different threads. The route and the caller
 * of add_game_routes share the same object, which lives as long as either holds it.
 */
#include "devnet/game_routes.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <utility>

#include "build_config.hpp"
#include "core/base64.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "devnet/stand_in_network.hpp"
#include "platform/random.hpp"

namespace tamsel::devnet {

namespace {

// 32 random bytes in URL-safe base64 without padding: 43 characters.
std::string fresh_ticket() {
    std::array<std::uint8_t, 32> bytes{};
    platform::random_bytes(bytes);
    return core::base64url_encode(bytes);
}

// Two minutes from now, as the network writes times ("2026-12-16T21:05:00Z").
std::string expiry_text() {
    const std::time_t expires = std::chrono::system_clock::to_time_t(
        std::chrono::system_clock::now() + std::chrono::minutes(2));
    // Broken down in UTC, which the literal Z in the format promises. A four-digit year gives 20
    // characters, well within the buffer.
    std::tm parts{};
    ::gmtime_r(&expires, &parts);
    char text[32] = {};
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

}  // namespace

GameTickets::GameTickets(std::shared_ptr<const AccountDirectory> accounts)
    : accounts_(std::move(accounts)) {}

Answer GameTickets::issue(const Request& request) {
    const auto account = accounts_->authenticate(request);
    if (!account) return Response::error(401, "unauthorized");
    std::string ticket = fresh_ticket();
    core::JsonObject answer = {
        {"ticket", ticket},
        {"expiresAt", expiry_text()},
        {"serverId", std::string(build::game_server)},
    };
    // Written out before the ticket is recorded, so a failure here leaves no redeemable ticket
    // that the player never received.
    auto text = core::write_json_compact(core::JsonValue(std::move(answer)));
    if (!text) return Response::error(500, "cannot write the ticket");
    {
        std::lock_guard lock(mutex_);
        unredeemed_.emplace(std::move(ticket), account->username);
        ++issued_;
    }
    return Response::json(200, std::move(*text));
}

std::optional<std::string> GameTickets::redeem(std::string_view ticket) {
    // Lookup and removal happen under one lock, so of two simultaneous calls with the same ticket
    // only one gets the name.
    std::lock_guard lock(mutex_);
    const auto found = unredeemed_.find(ticket);
    if (found == unredeemed_.end()) return std::nullopt;
    // Moved out before the erase, which destroys the entry holding it.
    std::string player = std::move(found->second);
    unredeemed_.erase(found);
    return player;
}

// A running total: redeeming a ticket does not lower it.
std::size_t GameTickets::issued() const {
    std::lock_guard lock(mutex_);
    return issued_;
}

std::shared_ptr<GameTickets> add_game_routes(Server& server,
                                             std::shared_ptr<const AccountDirectory> accounts) {
    auto tickets = std::make_shared<GameTickets>(std::move(accounts));
    server.route({"POST", std::string(api_host), std::string(game_tickets_path)},
                 [tickets](const Request& request) { return tickets->issue(request); });
    return tickets;
}

}  // namespace tamsel::devnet
