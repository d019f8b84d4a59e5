// The hasher on OpenSSL's EVP interface (the Linux builds).
#include "core/sha256.hpp"

#include <openssl/evp.h>

#include <utility>

namespace tamsel::core {

namespace {

// Fetched once: an explicit fetch spares every init the provider lookup that EVP_sha256() implies.
// Null when the default provider cannot supply SHA-256; every hasher then reports the failure.
const EVP_MD* sha256_method() noexcept {
    static const EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method;
}

EVP_MD_CTX* digest_context(void* context) noexcept {
    return static_cast<EVP_MD_CTX*>(context);
}

}  // namespace

Sha256::Sha256() noexcept {
    const EVP_MD* method = sha256_method();
    EVP_MD_CTX* context = method != nullptr ? EVP_MD_CTX_new() : nullptr;
    context_ = context;
    failed_ = context == nullptr || EVP_DigestInit_ex(context, method, nullptr) != 1;
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(digest_context(context_));
}

Sha256::Sha256(Sha256&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)),
      failed_(std::exchange(other.failed_, true)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(digest_context(context_));
        context_ = std::exchange(other.context_, nullptr);
        failed_ = std::exchange(other.failed_, true);
    }
    return *this;
}

void Sha256::update(std::span<const std::uint8_t> bytes) noexcept {
    if (failed_ || bytes.empty()) return;
    failed_ = EVP_DigestUpdate(digest_context(context_), bytes.data(), bytes.size()) != 1;
}

std::expected<Sha256Digest, Sha256Error> Sha256::finish() noexcept {
    if (failed_) return std::unexpected(Sha256Error::unavailable);
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_MD_CTX* context = digest_context(context_);
    const bool done =
        EVP_DigestFinal_ex(context, digest.data(), &length) == 1 && length == digest.size();
    // Ready for the next input; a failed re-init only spoils later digests, not this one.
    failed_ = EVP_DigestInit_ex(context, sha256_method(), nullptr) != 1;
    if (!done) return std::unexpected(Sha256Error::unavailable);
    return digest;
}

}  // namespace tamsel::core
