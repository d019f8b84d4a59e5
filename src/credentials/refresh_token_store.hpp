// The refresh token's one credential: the only session secret that outlives the process. It is
// kept in the system's credential store and nowhere else (no file, no setting, no page).
//
// The credential: service = the application identifier, user "refresh-token", target name
// "refresh-token.<identifier>", secret = the token's UTF-16 little-endian bytes without a
// terminator (what a Windows wide string holds), at most platform::max_credential_secret_bytes.
//
// Every operation blocks on the system's store. The session code runs them on its command's own
// thread, through the load/store/delete forms, which also turn an abnormal end into the same
// error. A missing credential is not a failure.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/secret.hpp"
#include "credentials/token_store_error.hpp"
#include "platform/credential_store.hpp"

namespace tamsel::credentials {

inline constexpr std::string_view refresh_token_user = "refresh-token";

class RefreshTokenStore {
public:
    // `service` is the application identifier that names the credential.
    RefreshTokenStore(platform::CredentialStore& store, std::string_view service);

    std::string_view service() const { return service_; }
    // "refresh-token." followed by the service.
    std::string target_name() const;

    // The stored token, or nullopt when no credential exists. A secret of odd length, one that is
    // not valid UTF-16 and one longer than a credential can hold are InvalidToken. The raw bytes
    // are wiped once the text is made.
    std::expected<std::optional<core::SecretString>, TokenStoreError> read_refresh_token_entry()
        const;
    // Creates or replaces the credential with the token. The token (valid UTF-8) is wiped in
    // place before this returns, whether or not the write succeeded, as are its encoded copies.
    std::expected<void, TokenStoreError> write_refresh_token_entry(
        core::SecretString&& token) const;
    // Removes the credential; a missing one counts as removed.
    std::expected<void, TokenStoreError> delete_refresh_token_entry() const;

    // The same three with anything thrown inside them answered as Aborted (the token is still
    // wiped): the forms for command bodies.
    std::expected<std::optional<core::SecretString>, TokenStoreError> load_refresh_token() const;
    std::expected<void, TokenStoreError> store_refresh_token(core::SecretString&& token) const;
    std::expected<void, TokenStoreError> delete_refresh_token() const;

private:
    platform::CredentialStore* store_;
    std::string service_;
};

// The launcher's own: the system's credential store and this build's application identifier.
RefreshTokenStore launcher_refresh_token_store();

}  // namespace tamsel::credentials
