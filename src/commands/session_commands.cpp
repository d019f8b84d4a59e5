/*
 * Signs a player in, resumes a stored session and signs out. Each command holds the operation lock
 * while it works through the client builder and token store of SessionServices, leaves changes of
 * the session to api:: functions, and converts their errors. Login checks its request before the
 * lock; the other two read the store first and build a client only when it holds a token.
 */
#include "commands/session_commands.hpp"

#include <cstddef>
#include <utility>

#include "commands/error_conversions.hpp"

namespace tamsel::commands {

namespace {

// Both limits are inclusive and count bytes, not characters: four letters of two bytes each, such
// as "üüüü" in UTF-8, already reach the minimum of 8.
inline constexpr std::size_t min_password_bytes = 8;
inline constexpr std::size_t max_password_bytes = 128;

bool is_valid_login(const api::LoginLocalRequest& request) {
    const std::size_t password = request.password.size();
    return api::is_valid_username(request.username) && password >= min_password_bytes &&
           password <= max_password_bytes;
}

// `services.build_client` must hold a function, since calling an empty std::function throws
// instead of returning an error.
std::expected<api::ApiClient, CommandError> build_client(const SessionServices& services) {
    auto client = services.build_client();
    if (!client) return std::unexpected(to_command_error(client.error()));
    return std::move(*client);
}

}  // namespace

// Builds no client yet: the lambda runs when a command asks for one.
SessionServices launcher_session_services() {
    return SessionServices{[] { return api::build_api_client(); },
                           credentials::launcher_refresh_token_store()};
}

std::expected<api::AuthSession, CommandError> login_local(AuthState& state,
                                                          api::LoginLocalRequest request,
                                                          const SessionServices& services) {
    // The request is this command's own: its password (a SecretString) is wiped when it goes,
    // however the command ends.
    if (!is_valid_login(request)) return std::unexpected(CommandError::local_login_invalid());
    // The guard needs its name: an unnamed one would unlock at the end of this statement, not
    // after complete_session().
    const auto operation = state.operation.lock();
    auto client = build_client(services);
    if (!client) return std::unexpected(client.error());
    auto session = api::request_login(*client, request);
    // Cleared as soon as the login answer is back, whether it succeeded or not, so the password is
    // not held through complete_session().
    request.password.clear();
    if (!session) return std::unexpected(to_command_error(session.error()));
    // The first step to receive the session state and the token store, so a failure above has
    // changed neither.
    auto completed = api::complete_session(*client, state, services.tokens, std::move(*session));
    if (!completed) return std::unexpected(to_command_error(completed.error()));
    return std::move(*completed);
}

std::expected<api::AuthSession, CommandError> login_local(AuthState& state,
                                                          api::LoginLocalRequest request) {
    return login_local(state, std::move(request), launcher_session_services());
}

std::expected<std::optional<api::AuthSession>, CommandError> restore_session(
    AuthState& state, const SessionServices& services) {
    const auto operation = state.operation.lock();
    // Wiped when it goes out of scope, on every path.
    auto stored = services.tokens.load_refresh_token();
    if (!stored) return std::unexpected(to_command_error(stored.error()));
    // `!stored` means the store could not be read, `!*stored` that it holds no token; the second
    // is a success without a session.
    if (!*stored) return std::optional<api::AuthSession>();
    auto client = build_client(services);
    if (!client) return std::unexpected(client.error());
    // The view borrows from `stored`, which must outlive this call. The result may itself be
    // nullopt, and that is passed on as a success.
    auto renewed = api::renew_session(*client, state, services.tokens, (*stored)->view());
    if (!renewed) return std::unexpected(to_command_error(renewed.error()));
    return std::move(*renewed);
}

std::expected<std::optional<api::AuthSession>, CommandError> restore_session(AuthState& state) {
    return restore_session(state, launcher_session_services());
}

std::expected<void, CommandError> logout_local(AuthState& state, const SessionServices& services) {
    const auto operation = state.operation.lock();
    {
        // The inner block ends the life of this token copy before the entry is deleted.
        auto stored = services.tokens.load_refresh_token();
        if (!stored) return std::unexpected(to_command_error(stored.error()));
        if (*stored) {
            auto client = build_client(services);
            if (!client) return std::unexpected(client.error());
            // Revoking comes before deleting because it needs the token: after a failure here the
            // entry is still stored, and logging out can be tried again.
            if (auto revoked = api::revoke_refresh_token(*client, (*stored)->view()); !revoked) {
                return std::unexpected(to_command_error(revoked.error()));
            }
        }
    }
    // Also when nothing was stored: a missing entry counts as deleted.
    if (auto deleted = services.tokens.delete_refresh_token(); !deleted) {
        return std::unexpected(to_command_error(deleted.error()));
    }
    // Comes last so that each early return leaves the state signed in, in step with an entry that
    // may still be stored.
    api::clear_session(state);
    return {};
}

std::expected<void, CommandError> logout_local(AuthState& state) {
    return logout_local(state, launcher_session_services());
}

}  // namespace tamsel::commands
