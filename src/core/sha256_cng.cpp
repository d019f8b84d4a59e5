// The hasher on CNG's BCrypt hashes (the Windows build).
#include "core/sha256.hpp"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstddef>
#include <utility>

namespace tamsel::core {

namespace {

// Opened once for the process and never closed. Null when CNG cannot supply SHA-256; every hasher
// then reports the failure.
BCRYPT_ALG_HANDLE sha256_algorithm() noexcept {
    static const BCRYPT_ALG_HANDLE algorithm = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        const NTSTATUS status =
            BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        return BCRYPT_SUCCESS(status) ? handle : nullptr;
    }();
    return algorithm;
}

// A fresh hash object (CNG allocates and frees its memory), or null.
BCRYPT_HASH_HANDLE new_hash() noexcept {
    const BCRYPT_ALG_HANDLE algorithm = sha256_algorithm();
    if (algorithm == nullptr) return nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
        return nullptr;
    }
    return hash;
}

void destroy(void* context) noexcept {
    if (context != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(context));
}

}  // namespace

Sha256::Sha256() noexcept : context_(new_hash()), failed_(context_ == nullptr) {}

Sha256::~Sha256() {
    destroy(context_);
}

Sha256::Sha256(Sha256&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)),
      failed_(std::exchange(other.failed_, true)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        destroy(context_);
        context_ = std::exchange(other.context_, nullptr);
        failed_ = std::exchange(other.failed_, true);
    }
    return *this;
}

void Sha256::update(std::span<const std::uint8_t> bytes) noexcept {
    // BCryptHashData takes at most 4 GiB - 1 a call.
    constexpr std::size_t largest_piece = 0xFFFF'FFFF;
    while (!failed_ && !bytes.empty()) {
        const std::size_t piece = bytes.size() < largest_piece ? bytes.size() : largest_piece;
        // CNG only reads the input; its declaration just lacks the const.
        failed_ = !BCRYPT_SUCCESS(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(context_),
                                                 const_cast<PUCHAR>(bytes.data()),
                                                 static_cast<ULONG>(piece), 0));
        bytes = bytes.subspan(piece);
    }
}

std::expected<Sha256Digest, Sha256Error> Sha256::finish() noexcept {
    if (failed_) return std::unexpected(Sha256Error::unavailable);
    Sha256Digest digest{};
    const bool done = BCRYPT_SUCCESS(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(context_),
                                                      digest.data(), digest.size(), 0));
    // A finished hash object takes no more input: the next one is new. Failing to make it only
    // spoils later digests, not this one.
    destroy(context_);
    context_ = new_hash();
    failed_ = context_ == nullptr;
    if (!done) return std::unexpected(Sha256Error::unavailable);
    return digest;
}

}  // namespace tamsel::core
