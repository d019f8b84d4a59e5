// The signed-in session: the state that holds it, the checks and exchanges that renew it from the
// stored refresh token, and signing it in and out in memory.
//
// The persistent half of a session is the refresh token in the credential store; the in-memory
// half is AuthState's access token with its account. Every function below that reads or writes
// them expects its caller to hold AuthState::operation for the whole command (until its last API
// answer); none of them takes that lock itself. Under it, the access token and the account are
// locked one at a time and never together: writers take the access token first, then the account.
//
// Failures are SessionError (an API kind, a token-store failure or "signed out") where the caller
// passes them on unchanged, and ApiErrorKind where the caller still decides (a 401 means
// different things to a sign-in, a restore and a renewal).
//
// Secrets stay in SecretString: the access token, the refresh tokens and the request bodies that
// carry them are wiped on every path; nothing here logs or echoes them.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "api/account.hpp"
#include "api/api_client.hpp"
#include "api/home.hpp"
#include "api/session_error.hpp"
#include "api/session_records.hpp"
#include "concurrency/fair_mutex.hpp"
#include "core/secret.hpp"
#include "credentials/refresh_token_store.hpp"

namespace tamsel::api {

inline constexpr std::string_view login_endpoint = "api/v1/auth/login";
inline constexpr std::string_view refresh_endpoint = "api/v1/auth/refresh";
inline constexpr std::string_view logout_endpoint = "api/v1/auth/logout";

// Created empty (signed out) at start and kept until the process ends. Every lock is fair
// (arrival order), has no time-out and may be held across network and credential-store waits.
//
// Signed out: both values absent; signed in: both present, from the same session answer.
struct AuthState {
    // Serialises all session work: sign-in, sign-out, restore and every authenticated command.
    concurrency::FairMutex operation;
    // The bearer credential (80 bytes); wiped whenever it is replaced or cleared.
    concurrency::FairMutexed<std::optional<core::SecretString>> access_token;
    concurrency::FairMutexed<std::optional<Account>> account;

    AuthState() = default;
    AuthState(const AuthState&) = delete;
    AuthState& operator=(const AuthState&) = delete;
};

// POST api/v1/auth/login with {"username","password"}, read as a SessionResponse and checked by
// validate_session_response (a refusal is InvalidResponse). The request body is wiped.
std::expected<SessionResponse, ApiErrorKind> request_login(const ApiClient& client,
                                                           const LoginLocalRequest& request);

// POST api/v1/auth/refresh with {"refreshToken"} and no bearer, read and checked the same way.
std::expected<SessionResponse, ApiErrorKind> refresh_session(const ApiClient& client,
                                                             std::string_view refresh_token);

// Finishes a sign-in: fetches and checks the home snapshot, stores the session's refresh token,
// then installs the access token and the account. A home failure is its API kind with nothing
// stored or set; a failed store is the store's failure with the new access token wiped and
// nothing set.
std::expected<AuthSession, SessionError> complete_session(
    const ApiClient& client, AuthState& state, const credentials::RefreshTokenStore& tokens,
    SessionResponse&& session);

// Renews the session from `stored_token` (the token the store holds):
// - refused with 401: deletes the stored token, signs out in memory and answers nullopt; when
//   the deletion fails the answer is the store's failure and nothing else changes;
// - any other refusal: its API kind; the stored token and the state stay as they were;
// - accepted: the rotated refresh token is stored at once (the API has retired the one it
//   replaced, so it must not be lost to a failure after this point; a failed store is
//   the store's failure with nothing set), then the home snapshot is fetched and checked (a
//   failure is its API kind, the state unchanged), then the access token and account installed.
std::expected<std::optional<AuthSession>, SessionError> renew_session(
    const ApiClient& client, AuthState& state, const credentials::RefreshTokenStore& tokens,
    std::string_view stored_token);

// The prologue of every authenticated command: always renews from the stored refresh token.
// Nothing stored is signed_out (the state stays as it is); a renewal refused with 401 signs out
// and is signed_out; a store failure is the store's; other failures as renew_session. The loaded
// token is wiped on every path.
std::expected<void, SessionError> ensure_session(const ApiClient& client, AuthState& state,
                                                 const credentials::RefreshTokenStore& tokens);

// Tells the API that `refresh_token` is done with: POST api/v1/auth/logout with {"refreshToken"},
// judged by its status alone (the body is never read): 204 and 401 are done, 503 is
// Unavailable, any other status InvalidResponse, and failures to join, send or receive the head
// are their own kinds.
std::expected<void, ApiErrorKind> revoke_refresh_token(const ApiClient& client,
                                                       std::string_view refresh_token);

// Signs out in memory: wipes and clears the access token, then clears the account.
void clear_session(AuthState& state);

// For authenticated commands, after ensure_session: a copy of the signed-in account, or of the
// access token (wiped when the copy goes), each taken under its own lock; signed_out when
// nothing is signed in.
std::expected<Account, SessionError> signed_in_account(AuthState& state);
std::expected<core::SecretString, SessionError> current_access_token(AuthState& state);

}  // namespace tamsel::api
