// get_api_connection: whether this build has an API and in which mode, without any network
// traffic. The dispatcher checks the window before calling it.
#pragma once

#include <expected>
#include <string_view>

#include "api/api_client.hpp"
#include "commands/command_error.hpp"

namespace tamsel::commands {

// Builds a client for the built-in address and drops it at once: {"configured":true,"mode":…}
// with its mode, {"configured":false,"mode":"disabled"} when no address is built in, otherwise
// the builder's error ("TMS-API-0002" or "TMS-NET-0001").
std::expected<api::ApiConnection, CommandError> get_api_connection();
// The same for another base address text.
std::expected<api::ApiConnection, CommandError> get_api_connection(std::string_view base_address);

}  // namespace tamsel::commands
