// The secret's buffer, the same with every system's store.
#include "platform/credential_store.hpp"

#include <utility>

#include "platform/memory.hpp"

namespace tamsel::platform {

namespace {

void zero_whole(std::vector<std::uint8_t>& bytes) noexcept {
    // Up to the capacity never reallocates, so every byte the vector owns is covered.
    bytes.resize(bytes.capacity());
    secure_zero(bytes.data(), bytes.size());
    bytes.clear();
}

}  // namespace

CredentialSecret::CredentialSecret(std::span<const std::uint8_t> bytes)
    : bytes_(bytes.begin(), bytes.end()) {}

CredentialSecret::CredentialSecret(CredentialSecret&& other) noexcept
    : bytes_(std::move(other.bytes_)) {
    zero_whole(other.bytes_);
}

CredentialSecret& CredentialSecret::operator=(CredentialSecret&& other) noexcept {
    if (this != &other) {
        zero_whole(bytes_);
        bytes_ = std::move(other.bytes_);
        zero_whole(other.bytes_);
    }
    return *this;
}

CredentialSecret::~CredentialSecret() {
    zero_whole(bytes_);
}

}  // namespace tamsel::platform
