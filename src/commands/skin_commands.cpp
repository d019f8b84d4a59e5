/*
 * Runs the three skin requests through authenticated(), each as a lambda that gets the API client
 * and the access token and turns an API error into a CommandError. The overloads without services
 * pass launcher_session_services(), so both forms take one path. Only the upload works outside its
 * lambda: it decodes and hashes the image first, and the lambda compares that digest with the one
 * in the answer.
 */
#include "commands/skin_commands.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "commands/authenticated_command.hpp"
#include "commands/error_conversions.hpp"
#include "core/sha256.hpp"

namespace tamsel::commands {

std::expected<std::optional<api::Skin>, CommandError> get_skin(AuthState& state,
                                                               const SessionServices& services) {
    return authenticated(
        state, services,
        [](const api::ApiClient& client,
           std::string_view token) -> std::expected<std::optional<api::Skin>, CommandError> {
            auto skin = api::fetch_skin(client, token);
            if (!skin) return std::unexpected(to_command_error(skin.error()));
            // Moves the optional out of the expected: an empty one goes on as a success without a
            // skin, not as an error.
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
    // Taken over the decoded bytes, not the Base64 text, because it is compared with the digest
    // the API answers. If hashing fails the command ends before anything is sent, since the answer
    // could not be checked.
    const auto local_digest = core::sha256_hex(*png);
    if (!local_digest) return std::unexpected(to_command_error(api::SkinError::NotStored));

    return authenticated(
        state, services,
        [&](const api::ApiClient& client,
            std::string_view token) -> std::expected<api::Skin, CommandError> {
            // Sends the request as it came, still in Base64; the bytes decoded above serve only
            // the check and the digest.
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
