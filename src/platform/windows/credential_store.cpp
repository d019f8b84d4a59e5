#include "platform/credential_store.hpp"

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/wide_text.hpp"

namespace tamsel::platform {

namespace {

// The names as the wide API takes them; nothing for text with a NUL, or that is not UTF-8.
std::optional<std::wstring> wide_name(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    return windows::wide_from_utf8(text);
}

CredentialError failure(std::string_view what, DWORD code) {
    // No logon session means no credential set to reach: the store itself is missing.
    const auto kind = code == ERROR_NO_SUCH_LOGON_SESSION ? CredentialError::Kind::Unavailable
                                                          : CredentialError::Kind::Failed;
    std::string message(what);
    message += " (system error ";
    message += std::to_string(code);
    message += ')';
    return CredentialError{kind, std::move(message)};
}

// The target name and the user as the API takes them.
struct Names {
    std::wstring target;
    std::wstring user;
};

std::expected<Names, CredentialError> names_of(std::string_view service, std::string_view user) {
    auto target = wide_name(credential_target_name(service, user));
    auto wide_user = wide_name(user);
    // The target name holds the service too.
    if (!target || !wide_user) {
        return std::unexpected(CredentialError{CredentialError::Kind::Failed,
                                               "credential names must be UTF-8 without NUL"});
    }
    return Names{std::move(*target), std::move(*wide_user)};
}

struct CredentialFree {
    void operator()(PCREDENTIALW credential) const noexcept { ::CredFree(credential); }
};

class CredentialManagerStore final : public CredentialStore {
public:
    std::expected<std::optional<CredentialSecret>, CredentialError> read(
        std::string_view service, std::string_view user) override {
        auto names = names_of(service, user);
        if (!names) return std::unexpected(std::move(names.error()));
        PCREDENTIALW raw = nullptr;
        if (!::CredReadW(names->target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_NOT_FOUND) return std::optional<CredentialSecret>();
            return std::unexpected(failure("the credential could not be read", code));
        }
        std::unique_ptr<CREDENTIALW, CredentialFree> credential(raw);
        std::optional<CredentialSecret> secret;
        if (credential->CredentialBlobSize > 0 && credential->CredentialBlob != nullptr) {
            secret.emplace(std::span<const std::uint8_t>(credential->CredentialBlob,
                                                         credential->CredentialBlobSize));
            // The system's copy is ours to release: it is zeroed first.
            ::SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
        } else {
            secret.emplace();
        }
        return secret;
    }

    std::expected<void, CredentialError> write(std::string_view service, std::string_view user,
                                               std::span<const std::uint8_t> secret) override {
        if (secret.size() > max_credential_secret_bytes) {
            return std::unexpected(CredentialError{CredentialError::Kind::TooLarge,
                                                   "the secret is larger than a credential holds"});
        }
        auto names = names_of(service, user);
        if (!names) return std::unexpected(std::move(names.error()));
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = names->target.data();
        credential.UserName = names->user.data();
        // Roams with the user's profile.
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
        // The system only reads the blob; pointing at the caller's bytes makes no copy to wipe.
        credential.CredentialBlob =
            secret.empty() ? nullptr : const_cast<std::uint8_t*>(secret.data());
        // Without flags a credential of the same target and type is replaced.
        if (!::CredWriteW(&credential, 0)) {
            return std::unexpected(failure("the credential was not stored", ::GetLastError()));
        }
        return {};
    }

    std::expected<void, CredentialError> remove(std::string_view service,
                                                std::string_view user) override {
        auto names = names_of(service, user);
        if (!names) return std::unexpected(std::move(names.error()));
        if (!::CredDeleteW(names->target.c_str(), CRED_TYPE_GENERIC, 0)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_NOT_FOUND) return {};
            return std::unexpected(failure("the credential was not removed", code));
        }
        return {};
    }
};

}  // namespace

CredentialStore& system_credential_store() {
    static CredentialManagerStore store;
    return store;
}

}  // namespace tamsel::platform
