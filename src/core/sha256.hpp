// SHA-256 on the system's digest library, chosen by the build: OpenSSL's EVP interface on Linux
// (sha256_openssl.cpp), CNG's BCrypt hashes on Windows (sha256_cng.cpp). Both use the CPU's SHA
// instructions where they exist.
//
// A digest can fail only when the library cannot give us a digest context (memory exhausted, or a
// broken provider configuration). Such a failure is sticky: updates after it are ignored and the
// result is `Sha256Error::unavailable`, so a caller can never mistake a half-computed value for a
// file's identity.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tamsel::core {

using Sha256Digest = std::array<std::uint8_t, 32>;

enum class Sha256Error {
    unavailable,  // no digest context, or a digest step failed inside the library
};

// Streaming hasher. Reusable: `finish` hands out the digest of everything fed since construction
// (or since the previous `finish`) and starts over with an empty input. Move-only; a moved-from
// hasher reports `unavailable`.
class Sha256 {
public:
    Sha256() noexcept;
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes) noexcept;
    void update(std::string_view bytes) noexcept;
    std::expected<Sha256Digest, Sha256Error> finish() noexcept;

private:
    // The library's digest state: an EVP_MD_CTX* (OpenSSL) or a BCRYPT_HASH_HANDLE (CNG).
    void* context_ = nullptr;
    bool failed_ = false;
};

std::expected<Sha256Digest, Sha256Error> sha256(std::span<const std::uint8_t> bytes) noexcept;
std::expected<Sha256Digest, Sha256Error> sha256(std::string_view bytes) noexcept;

// The digest as 64 lower-case hexadecimal digits.
std::expected<std::string, Sha256Error> sha256_hex(std::span<const std::uint8_t> bytes);
std::expected<std::string, Sha256Error> sha256_hex(std::string_view bytes);

}  // namespace tamsel::core
