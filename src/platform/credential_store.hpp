// The operating system's credential store: one secret per (service, user), read, written and
// removed as raw bytes. The Windows build keeps a generic credential whose target name is
// "<user>.<service>"; the Linux build keeps a Secret Service item (libsecret) with the attributes
// service and user, labelled with the same target name, holding the same bytes.
//
// Every call blocks (a D-Bus round trip or a system call): run it on a thread that may wait, never
// on the window's thread. Nothing here logs, and no error text carries a secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform {

// The most a credential's secret may hold, in bytes: the Windows limit of a generic credential's
// blob. Both builds refuse a larger write, so a secret that works here works there.
inline constexpr std::size_t max_credential_secret_bytes = 2560;

// The Windows target name of a credential, and its label in the Secret Service: user, a dot,
// service.
inline std::string credential_target_name(std::string_view service, std::string_view user) {
    std::string name;
    name.reserve(user.size() + 1 + service.size());
    name += user;
    name += '.';
    name += service;
    return name;
}

// Secret bytes read back from a store. Move-only; the whole buffer is zeroed before it is released
// (with the system's non-elidable zeroing, secure_zero).
class CredentialSecret {
public:
    CredentialSecret() noexcept = default;
    // Copies `bytes`; the caller wipes its own copy.
    explicit CredentialSecret(std::span<const std::uint8_t> bytes);

    CredentialSecret(CredentialSecret&& other) noexcept;
    CredentialSecret& operator=(CredentialSecret&& other) noexcept;
    CredentialSecret(const CredentialSecret&) = delete;
    CredentialSecret& operator=(const CredentialSecret&) = delete;
    ~CredentialSecret();

    std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};

struct CredentialError {
    enum class Kind : std::uint8_t {
        // No store could be reached or opened (no session bus, no Secret Service running; on
        // Windows, no logon session).
        Unavailable,
        // The store was reached and refused or failed the operation (a locked collection, a
        // cancelled prompt, a D-Bus error).
        Failed,
        // The secret is larger than max_credential_secret_bytes; nothing was written.
        TooLarge,
    };

    Kind kind = Kind::Failed;
    // The store's own description, for diagnostics; it never holds secret bytes.
    std::string message;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret of (service, user), or nullopt when no such credential exists.
    virtual std::expected<std::optional<CredentialSecret>, CredentialError> read(
        std::string_view service, std::string_view user) = 0;
    // Creates the credential or replaces the one that exists, so at most one credential holds
    // (service, user) afterwards. The store keeps its own copy; `secret` stays the caller's.
    virtual std::expected<void, CredentialError> write(std::string_view service,
                                                       std::string_view user,
                                                       std::span<const std::uint8_t> secret) = 0;
    // Removes the credential; one that does not exist counts as removed.
    virtual std::expected<void, CredentialError> remove(std::string_view service,
                                                        std::string_view user) = 0;
};

// The operating system's store (Linux: the Secret Service of the session bus; Windows: Credential
// Manager, the signed-in user's generic credentials, kept with enterprise persistence so that they
// roam with the user's profile). It holds no connection between calls: every operation opens the
// store afresh and closes it when done, so a keyring that starts, restarts or unlocks after the
// launcher is found by the next operation.
// Safe to call from several threads; lives until the process ends.
CredentialStore& system_credential_store();

}  // namespace tamsel::platform
