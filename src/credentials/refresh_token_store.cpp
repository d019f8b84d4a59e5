#include "credentials/refresh_token_store.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "build_config.hpp"
#include "concurrency/command_runner.hpp"
#include "core/utf8.hpp"

namespace tamsel::credentials {

namespace {

// Runs `wipe` when the scope ends, however it ends.
template <class Wipe>
class WipeOnExit {
public:
    explicit WipeOnExit(Wipe wipe) : wipe_(std::move(wipe)) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { wipe_(); }

private:
    Wipe wipe_;
};

char16_t unit_at(std::span<const std::uint8_t> bytes, std::size_t index) {
    return static_cast<char16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Calls emit(code point) for each scalar value of UTF-16LE bytes of even length; false on a lone
// surrogate.
template <class Emit>
bool each_code_point(std::span<const std::uint8_t> bytes, Emit&& emit) {
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t unit = unit_at(bytes, i);
        if (is_low_surrogate(unit)) return false;
        if (!is_high_surrogate(unit)) {
            emit(static_cast<char32_t>(unit));
            continue;
        }
        if (i + 1 == units) return false;
        const char16_t low = unit_at(bytes, i + 1);
        if (!is_low_surrogate(low)) return false;
        emit(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
        ++i;
    }
    return true;
}

std::size_t utf8_length(char32_t code_point) {
    if (code_point < 0x80) return 1;
    if (code_point < 0x800) return 2;
    if (code_point < 0x10000) return 3;
    return 4;
}

// The text of a stored secret. Measured first, so the text is built in one allocation that never
// grows (a grown string would leave copies of the token behind in freed memory).
std::optional<core::SecretString> decode_token(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::size_t length = 0;
    if (!each_code_point(bytes, [&](char32_t cp) { length += utf8_length(cp); })) {
        return std::nullopt;
    }
    std::string text;
    text.reserve(length);
    each_code_point(bytes, [&](char32_t cp) { core::append_utf8(text, cp); });
    return core::SecretString(std::move(text));
}

}  // namespace

RefreshTokenStore::RefreshTokenStore(platform::CredentialStore& store, std::string_view service)
    : store_(&store), service_(service) {}

std::string RefreshTokenStore::target_name() const {
    return platform::credential_target_name(service_, refresh_token_user);
}

std::expected<std::optional<core::SecretString>, TokenStoreError>
RefreshTokenStore::read_refresh_token_entry() const {
    auto read = store_->read(service_, refresh_token_user);
    if (!read) return std::unexpected(TokenStoreError::StoreFailed);
    if (!*read) return std::optional<core::SecretString>();
    // The raw secret (a CredentialSecret) wipes itself when `read` goes out of scope.
    const auto bytes = (*read)->bytes();
    if (bytes.size() > platform::max_credential_secret_bytes) {
        return std::unexpected(TokenStoreError::InvalidToken);
    }
    auto token = decode_token(bytes);
    if (!token) return std::unexpected(TokenStoreError::InvalidToken);
    return std::optional<core::SecretString>(std::move(*token));
}

std::expected<void, TokenStoreError> RefreshTokenStore::write_refresh_token_entry(
    core::SecretString&& token) const {
    const WipeOnExit wipe_token([&] { token.clear(); });
    if (!core::is_valid_utf8(token.view())) return std::unexpected(TokenStoreError::InvalidToken);
    // utf8_to_utf16 reserves one unit per input byte and utf16le_bytes exactly two bytes per
    // unit, so neither temporary ever regrows: wiping each covers every copy it made.
    auto units = core::utf8_to_utf16(token.view());
    if (!units) return std::unexpected(TokenStoreError::InvalidToken);
    const WipeOnExit wipe_units([&] { core::wipe(*units); });
    std::vector<std::uint8_t> secret = core::utf16le_bytes(*units);
    const WipeOnExit wipe_secret([&] { core::wipe(secret); });
    if (secret.size() > platform::max_credential_secret_bytes) {
        return std::unexpected(TokenStoreError::InvalidToken);
    }
    if (!store_->write(service_, refresh_token_user, secret)) {
        return std::unexpected(TokenStoreError::StoreFailed);
    }
    return {};
}

std::expected<void, TokenStoreError> RefreshTokenStore::delete_refresh_token_entry() const {
    if (!store_->remove(service_, refresh_token_user)) {
        return std::unexpected(TokenStoreError::StoreFailed);
    }
    return {};
}

std::expected<std::optional<core::SecretString>, TokenStoreError>
RefreshTokenStore::load_refresh_token() const {
    auto outcome = concurrency::catch_fault([&] { return read_refresh_token_entry(); });
    if (!outcome) return std::unexpected(TokenStoreError::Aborted);
    return std::move(*outcome);
}

std::expected<void, TokenStoreError> RefreshTokenStore::store_refresh_token(
    core::SecretString&& token) const {
    auto outcome =
        concurrency::catch_fault([&] { return write_refresh_token_entry(std::move(token)); });
    // Whatever ended the write, the token handed over holds nothing any more.
    token.clear();
    if (!outcome) return std::unexpected(TokenStoreError::Aborted);
    return *outcome;
}

std::expected<void, TokenStoreError> RefreshTokenStore::delete_refresh_token() const {
    auto outcome = concurrency::catch_fault([&] { return delete_refresh_token_entry(); });
    if (!outcome) return std::unexpected(TokenStoreError::Aborted);
    return *outcome;
}

RefreshTokenStore launcher_refresh_token_store() {
    return RefreshTokenStore(platform::system_credential_store(), build::application_identifier);
}

}  // namespace tamsel::credentials
