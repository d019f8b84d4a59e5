// The session's wire records: the API's session answer and its check, the sign-in request, the
// body that presents a refresh token, and the sign-in/restore result handed to the page.
//
// Tokens and the password are secrets: they are held in SecretString, read by adopting the parsed
// string's buffer, and the two request bodies that carry them are written into one buffer of the
// exact size (wipe it with core::wipe once the request is done). Secrets never reach a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/account.hpp"
#include "api/home.hpp"
#include "core/json_codecs.hpp"
#include "core/json_reader.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/secret.hpp"

namespace tamsel::api {

// The API's answer to a sign-in and to a refresh (read only). The expiry texts are kept as the
// API wrote them; nothing interprets them as times.
struct SessionResponse {
    Account account;
    core::SecretString accessToken;
    std::string accessExpiresAt;
    core::SecretString refreshToken;
    std::string refreshExpiresAt;
};

inline constexpr std::size_t session_token_bytes = 80;
// Where a token's one required dot stands: 36 bytes, ".", 43 bytes.
inline constexpr std::size_t session_token_dot_index = 36;
inline constexpr std::size_t max_session_expiry_bytes = 64;

// An access or refresh token: exactly 80 bytes, "." at index 36, every byte an ASCII letter or
// digit, "-", "." or "_" (further dots allowed; otherwise opaque).
bool is_valid_session_token(std::string_view token);

// The session check of every session answer: a valid username, two valid tokens, expiry texts of
// at most 64 bytes each. False means the whole answer is an invalid response.
bool validate_session_response(const SessionResponse& session);

// The argument of the sign-in command, and the sign-in request's body. Whoever holds it wipes the
// password when done (SecretString does on destruction).
struct LoginLocalRequest {
    std::string username;
    core::SecretString password;
};

// The body that presents a refresh token (refresh and sign-out). It refers to the caller's token.
struct RefreshRequest {
    std::string_view refreshToken;
};

// {"username":…,"password":…}, compact, standard escaping. Fails only on text that is not UTF-8.
std::expected<std::vector<std::uint8_t>, core::JsonError> write_login_request(
    const LoginLocalRequest& request);
// {"refreshToken":…}, compact, standard escaping. Fails only on text that is not UTF-8.
std::expected<std::vector<std::uint8_t>, core::JsonError> write_refresh_request(
    const RefreshRequest& request);

// The result of a sign-in or a restore: {"account":…,"home":…}, in that order. `home` holds the
// home snapshot's JSON form as its own record writes it.
struct AuthSession {
    Account account;
    core::JsonValue home;
};

}  // namespace tamsel::api

template <>
struct tamsel::core::JsonRecord<tamsel::api::SessionResponse> {
    static constexpr std::string_view name = "SessionResponse";
    static constexpr auto fields = std::make_tuple(
        json_field("account", &tamsel::api::SessionResponse::account),
        json_field("accessToken", &tamsel::api::SessionResponse::accessToken),
        json_field("accessExpiresAt", &tamsel::api::SessionResponse::accessExpiresAt),
        json_field("refreshToken", &tamsel::api::SessionResponse::refreshToken),
        json_field("refreshExpiresAt", &tamsel::api::SessionResponse::refreshExpiresAt));
};

template <>
struct tamsel::core::JsonRecord<tamsel::api::LoginLocalRequest> {
    static constexpr std::string_view name = "LoginLocalRequest";
    static constexpr auto fields =
        std::make_tuple(json_field("username", &tamsel::api::LoginLocalRequest::username),
                        json_field("password", &tamsel::api::LoginLocalRequest::password));
};

template <>
struct tamsel::core::JsonRecord<tamsel::api::AuthSession> {
    static constexpr std::string_view name = "AuthSession";
    static constexpr auto fields = std::make_tuple(
        json_field("account", &tamsel::api::AuthSession::account),
        json_field_holding<tamsel::api::HomeSnapshot>("home", &tamsel::api::AuthSession::home));
};
