#include "commands/skin_commands.hpp"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "api/session.hpp"
#include "commands/error_conversions.hpp"
#include "core/sha256.hpp"

namespace tamsel::commands {

namespace {

using errors::CommandError;

// The common start of the three commands, then `send(client, access_token)`. Locks go in the
// order operation, access_token and come back in reverse; the client goes in between.
template <class Send>
auto authenticated(AuthState& state, const SessionServices& services, Send&& send)
    -> std::invoke_result_t<Send&, const api::ApiClient&, std::string_view> {
    const auto operation = state.operation.lock();
    const auto client = services.build_client();
    if (!client) return std::unexpected(to_command_error(client.error()));
    if (auto session = api::ensure_session(*client, state, services.tokens); !session) {
        return std::unexpected(to_command_error(session.error()));
    }
    // Held until the answer has been read and checked; read in place, never copied.
    const auto token = state.access_token.lock();
    if (!token->has_value()) return std::unexpected(CommandError::unauthorized());
    return send(*client, (*token)->view());
}

}  // namespace

std::expected<std::optional<api::Skin>, CommandError> get_skin(AuthState& state,
                                                               const SessionServices& services) {
    return authenticated(
        state, services,
        [](const api::ApiClient& client,
           std::string_view token) -> std::expected<std::optional<api::Skin>, CommandError> {
            auto skin = api::fetch_skin(client, token);
            if (!skin) return std::unexpected(to_command_error(skin.error()));
            return std::move(*skin);
        });
}

std::expected<std::optional<api::Skin>, CommandError> get_skin(AuthState& state) {
    return get_skin(state, launcher_session_services());
}

std::expected<api::Skin, CommandError> set_skin(AuthState& state,
                                                const api::SetSkinRequest& request,
                                                const SessionServices& services) {
    // A bad image is refused at once, even while another command holds the operation lock.
    const auto png = api::decode_skin_png(request.pngBase64);
    if (!png) return std::unexpected(to_command_error(png.error()));
    const auto local_digest = core::sha256_hex(*png);
    if (!local_digest) return std::unexpected(to_command_error(api::SkinError::NotStored));

    return authenticated(
        state, services,
        [&](const api::ApiClient& client,
            std::string_view token) -> std::expected<api::Skin, CommandError> {
            auto skin = api::upload_skin(client, token, request);
            if (!skin) return std::unexpected(to_command_error(skin.error()));
            // The API may have stored something else; it stays there, and the
            // player is told.
            if (skin->sha256 != *local_digest)
                return std::unexpected(to_command_error(api::SkinError::NotStored));
            return std::move(*skin);
        });
}

std::expected<api::Skin, CommandError> set_skin(AuthState& state,
                                                const api::SetSkinRequest& request) {
    return set_skin(state, request, launcher_session_services());
}

std::expected<void, CommandError> delete_skin(AuthState& state, const SessionServices& services) {
    return authenticated(state, services,
                         [](const api::ApiClient& client,
                            std::string_view token) -> std::expected<void, CommandError> {
                             auto removed = api::remove_skin(client, token);
                             if (!removed) {
                                 return std::unexpected(to_command_error(removed.error()));
                             }
                             return {};
                         });
}

std::expected<void, CommandError> delete_skin(AuthState& state) {
    return delete_skin(state, launcher_session_services());
}

}  // namespace tamsel::commands
