// get_home_snapshot: the API's public home snapshot for the signed-in home screen. It needs no
// session and takes no lock: it may overlap with any command, sign-in and refresh included. The
// dispatcher checks the window before calling it.
#pragma once

#include <expected>

#include "api/home.hpp"
#include "commands/command_error.hpp"
#include "commands/session_commands.hpp"

namespace tamsel::commands {

// Builds the command's own client and fetches the snapshot; every failure is the launcher error
// of its kind. Nothing is kept, and no token is read or touched.
std::expected<api::HomeSnapshot, CommandError> get_home_snapshot(
    const ApiClientBuilder& build_client);
// The same with the built-in API client.
std::expected<api::HomeSnapshot, CommandError> get_home_snapshot();

}  // namespace tamsel::commands
