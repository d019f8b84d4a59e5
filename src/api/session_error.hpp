// Why session work failed: an exchange with the API, the refresh-token store, or no session at
// all. The cause is kept as it came, so each command decides what the player is told.
#pragma once

#include <string>
#include <variant>

#include "api/api_client.hpp"
#include "credentials/token_store_error.hpp"

namespace tamsel::api {

class SessionError {
public:
    // Failures of the exchanges and of the store become session failures as they are.
    SessionError(ApiErrorKind kind) : cause_(kind) {}                    // NOLINT: implicit
    SessionError(credentials::TokenStoreError error) : cause_(error) {}  // NOLINT: implicit
    // Nothing is signed in: no refresh token is stored, the API has retired it, or the state in
    // memory is signed out.
    static SessionError signed_out() { return SessionError(SignedOut{}); }

    // The cause; null for the others.
    const ApiErrorKind* api_error() const { return std::get_if<ApiErrorKind>(&cause_); }
    const credentials::TokenStoreError* token_store_error() const {
        return std::get_if<credentials::TokenStoreError>(&cause_);
    }
    bool is_signed_out() const { return std::holds_alternative<SignedOut>(cause_); }

    // "API: Unavailable", "credential store operation failed", "not signed in".
    std::string to_string() const;

    friend bool operator==(const SessionError&, const SessionError&) = default;

private:
    struct SignedOut {
        friend bool operator==(SignedOut, SignedOut) = default;
    };
    explicit SessionError(SignedOut) : cause_(SignedOut{}) {}

    std::variant<ApiErrorKind, credentials::TokenStoreError, SignedOut> cause_;
};

}  // namespace tamsel::api
