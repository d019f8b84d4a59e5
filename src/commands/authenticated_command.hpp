// The frame of every command that speaks to the API as the signed-in player: under AuthState's
// operation lock, held to its end, it builds its own API client and renews the session
// (ensure_session, which always refreshes) before its own request. An authenticated command then
// runs `send(client, access_token)` while holding the access token's lock, so the answer is read
// and checked before any other command may change the session. Locks go in the order operation,
// access token and come back in reverse; the client is dropped in between. The token is read in
// place, never copied.
#pragma once

#include <expected>
#include <string_view>
#include <type_traits>

#include "api/api_client.hpp"
#include "api/session.hpp"
#include "commands/command_error.hpp"
#include "commands/error_conversions.hpp"
#include "commands/managed_states.hpp"
#include "commands/session_commands.hpp"

namespace tamsel::commands {

// `body(client)` with the session renewed, under the operation lock; the access token is not
// read (for a request the API takes without it, from a signed-in player only).
template <class Body>
auto with_renewed_session(AuthState& state, const SessionServices& services, Body&& body)
    -> std::invoke_result_t<Body&, const api::ApiClient&> {
    const auto operation = state.operation.lock();
    const auto client = services.build_client();
    if (!client) return std::unexpected(to_command_error(client.error()));
    if (auto session = api::ensure_session(*client, state, services.tokens); !session) {
        return std::unexpected(to_command_error(session.error()));
    }
    return body(*client);
}

template <class Send>
auto authenticated(AuthState& state, const SessionServices& services, Send&& send)
    -> std::invoke_result_t<Send&, const api::ApiClient&, std::string_view> {
    using Result = std::invoke_result_t<Send&, const api::ApiClient&, std::string_view>;
    return with_renewed_session(state, services, [&](const api::ApiClient& client) -> Result {
        const auto token = state.access_token.lock();
        if (!token->has_value()) return std::unexpected(CommandError::unauthorized());
        return send(client, (*token)->view());
    });
}

}  // namespace tamsel::commands
