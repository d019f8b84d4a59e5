#include "core/sha256.hpp"

#include <openssl/evp.h>

#include <utility>

#include "core/hex.hpp"

namespace tamsel::core {

namespace {

// Fetched once: an explicit fetch spares every init the provider lookup that EVP_sha256() implies.
// Null when the default provider cannot supply SHA-256; every hasher then reports the failure.
const EVP_MD* sha256_method() noexcept {
    static const EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method;
}

}  // namespace

Sha256::Sha256() noexcept {
    const EVP_MD* method = sha256_method();
    context_ = method != nullptr ? EVP_MD_CTX_new() : nullptr;
    failed_ = context_ == nullptr || EVP_DigestInit_ex(context_, method, nullptr) != 1;
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_);
}

Sha256::Sha256(Sha256&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)),
      failed_(std::exchange(other.failed_, true)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(context_);
        context_ = std::exchange(other.context_, nullptr);
        failed_ = std::exchange(other.failed_, true);
    }
    return *this;
}

void Sha256::update(std::span<const std::uint8_t> bytes) noexcept {
    if (failed_ || bytes.empty()) return;
    failed_ = EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1;
}

void Sha256::update(std::string_view bytes) noexcept {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<Sha256Digest, Sha256Error> Sha256::finish() noexcept {
    if (failed_) return std::unexpected(Sha256Error::unavailable);
    Sha256Digest digest{};
    unsigned int length = 0;
    const bool done =
        EVP_DigestFinal_ex(context_, digest.data(), &length) == 1 && length == digest.size();
    // Ready for the next input; a failed re-init only spoils later digests, not this one.
    failed_ = EVP_DigestInit_ex(context_, sha256_method(), nullptr) != 1;
    if (!done) return std::unexpected(Sha256Error::unavailable);
    return digest;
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
    return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace tamsel::core
