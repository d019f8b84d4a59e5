/*
 * Building a client and fetching with it run in turn, the first failure being returned as a
 * launcher error; the overload without arguments only supplies the built-in client builder.
 */
#include "commands/home_command.hpp"

#include <utility>

#include "commands/error_conversions.hpp"

namespace tamsel::commands {

std::expected<api::HomeSnapshot, CommandError> get_home_snapshot(
    const ApiClientBuilder& build_client) {
    auto client = build_client();
    if (!client) return std::unexpected(to_command_error(client.error()));
    auto snapshot = api::fetch_home_snapshot(*client);
    if (!snapshot) return std::unexpected(to_command_error(snapshot.error()));
    return std::move(*snapshot);
}

std::expected<api::HomeSnapshot, CommandError> get_home_snapshot() {
    return get_home_snapshot([] { return api::build_api_client(); });
}

}  // namespace tamsel::commands
