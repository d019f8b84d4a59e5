// The skin commands: get_skin, set_skin, delete_skin. The dispatcher takes their page parameters
// and checks the window before calling them.
//
// Each is an authenticated command: under AuthState's operation lock, held to its end, it builds
// its own API client, renews the session (ensure_session), then sends its one request with the
// access token, holding the token's lock until the answer has been read and checked. Nothing is
// kept between calls and nothing is undone or retried: a PUT or DELETE the API has accepted stays
// in place whatever happens after it.
#pragma once

#include <expected>
#include <optional>

#include "api/skin.hpp"
#include "commands/command_error.hpp"
#include "commands/managed_states.hpp"
#include "commands/session_commands.hpp"

namespace tamsel::commands {

// The player's skin, or nullopt (null to the page) when there is none. A skin the API describes
// wrongly is "TMS-API-0003"; other failures are the launcher errors of their kinds.
std::expected<std::optional<api::Skin>, CommandError> get_skin(AuthState& state,
                                                               const SessionServices& services);
std::expected<std::optional<api::Skin>, CommandError> get_skin(AuthState& state);

// Uploads the image with its model and answers the skin the API now holds, its model as the API
// says. An image that fails the local check is "TMS-SKIN-0001" before any lock or request; an
// answer whose digest is not that of the uploaded bytes is "TMS-SKIN-0002"; an answer without a
// skin "TMS-API-0003".
std::expected<api::Skin, CommandError> set_skin(AuthState& state,
                                                const api::SetSkinRequest& request,
                                                const SessionServices& services);
std::expected<api::Skin, CommandError> set_skin(AuthState& state,
                                                const api::SetSkinRequest& request);

// Removes the player's skin; the answer is judged by its status alone (204 only).
std::expected<void, CommandError> delete_skin(AuthState& state, const SessionServices& services);
std::expected<void, CommandError> delete_skin(AuthState& state);

}  // namespace tamsel::commands
