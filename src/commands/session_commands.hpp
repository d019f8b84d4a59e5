// The session commands: login_local, restore_session, logout_local. The dispatcher takes their
// page parameters and checks the window before calling them; each then holds AuthState's
// operation lock until its last step, so they and every authenticated command run one at a time,
// in arrival order.
#pragma once

#include <expected>
#include <functional>
#include <optional>

#include "api/api_client.hpp"
#include "api/session.hpp"
#include "api/session_records.hpp"
#include "commands/command_error.hpp"
#include "commands/managed_states.hpp"
#include "credentials/refresh_token_store.hpp"

namespace tamsel::commands {

// Makes the command's own API client.
using ApiClientBuilder = std::function<std::expected<api::ApiClient, api::ApiErrorKind>()>;

// What the session commands work with besides AuthState: the launcher's own are the built-in API
// client and the system's credential store; tests put their own in.
struct SessionServices {
    ApiClientBuilder build_client;
    credentials::RefreshTokenStore tokens;
};

// build_api_client() and launcher_refresh_token_store().
SessionServices launcher_session_services();

// Signs in with the network's nick and password. A username outside 3..16 ASCII letters, digits
// and "_", or a password outside 8..128 bytes, is "TMS-AUTH-0004" before any lock or request.
// Then: the client, POST api/v1/auth/login, the session answer and its check (401 is
// "TMS-AUTH-0401"), complete_session. A failure leaves any earlier player signed in as before.
// The password is wiped on every path.
std::expected<api::AuthSession, CommandError> login_local(AuthState& state,
                                                          api::LoginLocalRequest request,
                                                          const SessionServices& services);
std::expected<api::AuthSession, CommandError> login_local(AuthState& state,
                                                          api::LoginLocalRequest request);

// Resumes the session from the stored refresh token: nullopt (null to the page) when nothing is
// stored, without any request, or when the API refuses the token with 401 (the entry is then
// deleted and the state signed out). Other failures keep the stored token for a later try.
std::expected<std::optional<api::AuthSession>, CommandError> restore_session(
    AuthState& state, const SessionServices& services);
std::expected<std::optional<api::AuthSession>, CommandError> restore_session(AuthState& state);

// Ends the session at the API (when a token is stored) and on this machine. Any failure before
// the entry is deleted leaves everything as it was; a failed deletion ("TMS-AUTH-0003") leaves
// the state signed in, the API already told.
std::expected<void, CommandError> logout_local(AuthState& state, const SessionServices& services);
std::expected<void, CommandError> logout_local(AuthState& state);

}  // namespace tamsel::commands
