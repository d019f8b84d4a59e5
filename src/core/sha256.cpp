/*
 * Offers one-shot digests, raw or as hex, and lets text be fed to the hasher as bytes. Each sha256
 * call runs a hasher of its own, so calls share no state here. A failed update is not reported
 * where it happens; it shows only in what finish returns, which sha256_hex passes on.
 */
#include "core/sha256.hpp"

#include "core/hex.hpp"

// The parts of SHA-256 above the digest library; the hasher's own members are in sha256_openssl.cpp
// or sha256_cng.cpp.

namespace tamsel::core {

void Sha256::update(std::string_view bytes) noexcept {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<Sha256Digest, Sha256Error> sha256(std::span<const std::uint8_t> bytes) noexcept {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::expected<Sha256Digest, Sha256Error> sha256(std::string_view bytes) noexcept {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::expected<std::string, Sha256Error> sha256_hex(std::span<const std::uint8_t> bytes) {
    const auto digest = sha256(bytes);
    if (!digest) return std::unexpected(digest.error());
    return hex_encode(*digest);
}

std::expected<std::string, Sha256Error> sha256_hex(std::string_view bytes) {
    // The explicit span selects the byte overload; passing the string_view on would call this
    // function again without end.
    return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace tamsel::core
