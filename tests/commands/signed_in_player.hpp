// A player signed in through login_local against the stand-in API's accounts, served in-process
// under the API host's real name, with a credential store in memory. Suites add the routes they
// exercise on server() and inject answers there.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/session_records.hpp"
#include "api/stand_in_api.hpp"
#include "build_config.hpp"
#include "commands/managed_states.hpp"
#include "commands/session_commands.hpp"
#include "credentials/refresh_token_store.hpp"
#include "devnet/account_routes.hpp"
#include "devnet/server.hpp"
#include "support/memory_credential_store.hpp"

#if TAMSEL_STAND_IN_TRANSPORT

namespace tamsel::commands::testing {

class SignedInPlayer {
public:
    explicit SignedInPlayer(std::string_view store_service)
        : services_{[] { return api::build_api_client(); },
                    credentials::RefreshTokenStore(store_, std::string(store_service))} {
        accounts_ = devnet::add_account_routes(api_.server());
    }
    SignedInPlayer(const SignedInPlayer&) = delete;
    SignedInPlayer& operator=(const SignedInPlayer&) = delete;

    // Signs the player in and forgets the requests so far; every command after it renews that
    // session.
    void sign_in(std::string_view username = "demo",
                 std::string_view password = "demo-password-1") {
        api::LoginLocalRequest request{std::string(username),
                                       core::SecretString::copy_of(password)};
        const auto session = login_local(state_, std::move(request), services_);
        ASSERT_TRUE(session.has_value()) << session.error().to_string();
        api_.server().clear_requests();
    }

    devnet::Server& server() { return api_.server(); }
    std::shared_ptr<devnet::AccountDirectory> accounts() const { return accounts_; }
    AuthState& state() { return state_; }
    const SessionServices& services() const { return services_; }

    std::string access_token() {
        const auto token = state_.access_token.lock();
        return token->has_value() ? std::string((*token)->view()) : std::string();
    }
    bool signed_in() { return state_.account.lock()->has_value(); }

    // The requests of the server's log other than the session's renewals (refresh and home).
    std::vector<devnet::Request> requests_besides_renewals() const {
        std::vector<devnet::Request> found;
        for (auto& request : api_.server().requests()) {
            if (request.path != devnet::refresh_path && request.path != devnet::home_path) {
                found.push_back(std::move(request));
            }
        }
        return found;
    }

private:
    tamsel::testing::MemoryCredentialStore store_;
    SessionServices services_;
    tamsel::testing::StandInApi api_{{std::string(build::apex_domain)}};
    std::shared_ptr<devnet::AccountDirectory> accounts_;
    AuthState state_;
};

}  // namespace tamsel::commands::testing

#endif
