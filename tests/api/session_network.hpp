// The stand-in API's account routes served in-process under the API host's real name and reached
// through this build's own transport (its stand-in CA and a connect-to mapping), with the refresh
// token kept in a credential store in memory: what the session tests run against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api_client.hpp"
#include "api/session.hpp"
#include "api/session_records.hpp"
#include "api/stand_in_api.hpp"
#include "build_config.hpp"
#include "core/json_reader.hpp"
#include "core/json_record.hpp"
#include "credentials/refresh_token_store.hpp"
#include "devnet/account_routes.hpp"
#include "devnet/server.hpp"
#include "devnet/stand_in_network.hpp"
#include "devnet/tls_authority.hpp"
#include "net/build_transport.hpp"
#include "support/memory_credential_store.hpp"

namespace tamsel::testing {

// The seeded account every scenario signs in with.
inline const std::string demo_user = "demo";
inline const std::string demo_password = "demo-password-1";

inline std::vector<std::uint8_t> utf16le(std::string_view ascii) {
    std::vector<std::uint8_t> bytes;
    for (const char c : ascii) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

class SessionNetwork {
public:
    explicit SessionNetwork(devnet::AccountOptions accounts = {}) {
        accounts_ = devnet::add_account_routes(api_.server(), std::move(accounts));
    }
    SessionNetwork(const SessionNetwork&) = delete;
    SessionNetwork& operator=(const SessionNetwork&) = delete;

    devnet::Server& server() { return api_.server(); }
    devnet::AccountDirectory& accounts() { return *accounts_; }
    MemoryCredentialStore& store() { return store_; }
    const credentials::RefreshTokenStore& tokens() const { return tokens_; }

    // A client for the built-in base address, as every command builds it.
    api::ApiClient client() const { return api::build_api_client().value(); }

    // The refresh token in the credential entry, if there is one.
    std::optional<std::string> stored_token() const {
        auto bytes = store_.entry(tokens_.service(), credentials::refresh_token_user);
        if (!bytes) return std::nullopt;
        std::string text;
        for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
            text += static_cast<char>((*bytes)[i]);
        }
        return text;
    }
    void put_stored_token(std::string_view token) {
        store_.put(tokens_.service(), credentials::refresh_token_user, utf16le(token));
    }

    // Signs the demo player in at the API only (nothing stored, nothing set): a fresh session.
    api::SessionResponse fresh_session() {
        api::LoginLocalRequest request{demo_user, core::SecretString::copy_of(demo_password)};
        return api::request_login(client(), request).value();
    }

    // Signs the demo player in completely: the entry holds its refresh token and `state` is
    // signed in. Answers the access token.
    std::string sign_in(api::AuthState& state) {
        auto session = fresh_session();
        std::string access(session.accessToken.view());
        api::complete_session(client(), state, tokens_, std::move(session)).value();
        return access;
    }

    // The requests for one path of the API host, oldest first.
    std::vector<devnet::Request> requests_to(std::string_view path) const {
        std::vector<devnet::Request> found;
        for (auto& request : api_.server().requests()) {
            if (request.path == path) found.push_back(std::move(request));
        }
        return found;
    }

    // The refreshToken member of a request body.
    static std::string presented_token(const devnet::Request& request) {
        auto body = core::parse_json(request.body).value();
        const core::JsonValue* token = body.find("refreshToken");
        return token != nullptr && token->is_string() ? token->as_string() : std::string();
    }

private:
    StandInApi api_{devnet::stand_in_host_names()};
    std::shared_ptr<devnet::AccountDirectory> accounts_;
    MemoryCredentialStore store_;
    credentials::RefreshTokenStore tokens_{store_, build::application_identifier};
};

// The state's values, copied out (test only: the copies are plain strings).
inline std::optional<std::string> access_token_of(api::AuthState& state) {
    auto token = state.access_token.lock();
    if (!token->has_value()) return std::nullopt;
    return std::string((*token)->view());
}
inline std::optional<api::Account> account_of(api::AuthState& state) {
    return *state.account.lock();
}

}  // namespace tamsel::testing
