/*
 * Writes minisign public keys and signatures as text, using an Ed25519 key pair derived from a
 * given seed. Both kinds of line are built alike: a two-letter algorithm tag, the eight key id
 * bytes, then the key or signature, all in base64. Ed25519 signing is deterministic, so the same
 * seed, key id, data and comment give the same text each time.
 */
#include "support/minisign_signer.hpp"

#include <sodium.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "core/base64.hpp"

namespace tamsel::testing {
namespace {

// The secret key is libsodium's 64-byte form, not the bare seed. No length is asked for, since a
// detached signature has a fixed 64 bytes.
std::array<std::uint8_t, 64> ed25519_sign(std::span<const std::uint8_t> message,
                                          const std::array<std::uint8_t, 64>& secret_key) {
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                         secret_key.data());
    return signature;
}

}  // namespace

MinisignSigner::MinisignSigner(std::string_view seed, std::string_view key_id) {
    // The sizes are checked first because the key derivation takes a bare pointer and reads 32
    // bytes from it, whatever the view's length.
    if (seed.size() != crypto_sign_SEEDBYTES || key_id.size() != key_id_.size()) {
        throw std::invalid_argument("a signer needs a 32-byte seed and an 8-byte key id");
    }
    // sodium_init answers 1 when the library is already started, so only a negative result is a
    // failure and further signers can be built.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    std::copy(key_id.begin(), key_id.end(), key_id_.begin());
    crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(),
                             reinterpret_cast<const unsigned char*>(seed.data()));
}

std::string MinisignSigner::public_key_file() const {
    // minisign names the key id as a little-endian number in upper-case hex.
    char id_hex[17];
    std::uint64_t id = 0;
    // Runs from the last byte to the first, so byte 0 ends up lowest: the id bytes 01 02 03 04 05
    // 06 07 08 print as 0807060504030201.
    for (std::size_t i = key_id_.size(); i-- > 0;) id = (id << 8) | key_id_[i];
    std::snprintf(id_hex, sizeof id_hex, "%016llX", static_cast<unsigned long long>(id));

    // Two tag bytes, eight of id and 32 of key make 42 bytes, which is 56 base64 characters
    // without padding.
    std::vector<std::uint8_t> line{'E', 'd'};
    line.insert(line.end(), key_id_.begin(), key_id_.end());
    line.insert(line.end(), public_key_.begin(), public_key_.end());
    return "untrusted comment: minisign public key: " + std::string(id_hex) + "\n" +
           core::base64_encode(line) + "\n";
}

std::string MinisignSigner::public_key_base64() const {
    return core::base64_encode(public_key_file());
}

std::string MinisignSigner::sign(std::span<const std::uint8_t> data, Algorithm algorithm,
                                 std::string_view trusted_comment) const {
    std::array<std::uint8_t, 64> signature{};
    std::vector<std::uint8_t> line;
    if (algorithm == Algorithm::Prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        // Here the signature covers the 64-byte BLAKE2b digest instead of the data. The tag "ED"
        // tells a verifier to hash first; "Ed" marks a signature over the data itself.
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        signature = ed25519_sign(hash, secret_key_);
        line = {'E', 'D'};
    } else {
        signature = ed25519_sign(data, secret_key_);
        line = {'E', 'd'};
    }
    line.insert(line.end(), key_id_.begin(), key_id_.end());
    line.insert(line.end(), signature.begin(), signature.end());

    // The global signature binds the trusted comment to the data's signature.
    std::vector<std::uint8_t> bound(signature.begin(), signature.end());
    // Only the comment's own text is bound, without the "trusted comment: " label or the line end.
    bound.insert(bound.end(), trusted_comment.begin(), trusted_comment.end());
    const auto global = ed25519_sign(bound, secret_key_);

    return "untrusted comment: signature from minisign secret key\n" + core::base64_encode(line) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           core::base64_encode(global) + "\n";
}

std::string MinisignSigner::sign(std::string_view data, Algorithm algorithm,
                                 std::string_view trusted_comment) const {
    return sign(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                algorithm, trusted_comment);
}

std::string MinisignSigner::sign_base64(std::string_view data, Algorithm algorithm) const {
    return core::base64_encode(sign(data, algorithm));
}

}  // namespace tamsel::testing
