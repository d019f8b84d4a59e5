/*
 * Finds the API mode by building a client and reading its mode, without sending anything; the
 * client is dropped on return.
 */
#include "commands/api_connection_command.hpp"

#include "commands/error_conversions.hpp"

namespace tamsel::commands {

std::expected<api::ApiConnection, CommandError> get_api_connection() {
    return get_api_connection(api::built_in_base_address());
}

std::expected<api::ApiConnection, CommandError> get_api_connection(std::string_view base_address) {
    const auto client = api::build_api_client(base_address);
    if (client) return api::ApiConnection{.configured = true, .mode = client->mode()};
    // A build without an address is a normal answer, not a failure; other builder errors are
    // returned as command errors.
    if (client.error() == api::ApiErrorKind::NotConfigured) {
        return api::ApiConnection{.configured = false, .mode = api::ApiMode::Disabled};
    }
    return std::unexpected(to_command_error(client.error()));
}

}  // namespace tamsel::commands
