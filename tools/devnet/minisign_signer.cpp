/*
 * Makes minisign key files and signature files from seeds with libsodium's Ed25519. Signing runs
 * in two stages: the data, or its hash, is signed first, then that signature together with the
 * trusted comment, and both results go into one four-line text. The key id takes no part in the
 * signing; it is a label written beside key and signature so that a reader can pair them.
 */
#include "devnet/minisign_signer.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/base64.hpp"

namespace tamsel::devnet {
namespace {

void ensure_sodium() {
    // Idempotent and thread-safe; a failure here means no signature can be made at all.
    if (sodium_init() < 0) {
        std::fputs("tamsel devnet: libsodium cannot be initialised\n", stderr);
        std::abort();
    }
}

// Puts one space for each CR or LF, so "a\r\nb" gets two. A line break left in a comment would
// push the later lines of the signature file out of their places.
std::string one_line(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return line;
}

}  // namespace

MinisignSigningKey minisign_key_from_seed(std::span<const std::uint8_t, 32> seed,
                                          std::span<const std::uint8_t, 8> key_id) {
    ensure_sodium();
    MinisignSigningKey key;
    std::memcpy(key.key_id.data(), key_id.data(), key_id.size());
    crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed.data());
    return key;
}

MinisignSigningKey minisign_key_from_seed(std::string_view seed, std::string_view key_id) {
    // Checked first because the fixed-size spans below take the length as given; a shorter text
    // would be read past its end.
    if (seed.size() != 32 || key_id.size() != 8) {
        throw std::invalid_argument("a minisign key needs a 32-byte seed and an 8-byte key id");
    }
    return minisign_key_from_seed(
        std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(seed.data()), 32),
        std::span<const std::uint8_t, 8>(reinterpret_cast<const std::uint8_t*>(key_id.data()), 8));
}

const MinisignSigningKey& devnet_update_key() {
    // Built on the first call, once even with several threads, and the reference stays good until
    // the program ends.
    static const MinisignSigningKey key =
        minisign_key_from_seed("tamsel devnet launcher update k1", "devnetk1");
    return key;
}

std::string minisign_public_key_file(const MinisignSigningKey& key) {
    // Two tag bytes, 8 of id and 32 of key make 42 bytes, or 56 base64 characters without padding.
    std::vector<std::uint8_t> line = {'E', 'd'};
    line.insert(line.end(), key.key_id.begin(), key.key_id.end());
    line.insert(line.end(), key.public_key.begin(), key.public_key.end());
    // minisign prints the id as a little-endian number.
    char id[17];
    // "devnetk1" comes out as 316B74656E766564, last byte first. Each snprintf writes two digits
    // and a terminator that the next one overwrites; the last terminator lands in id[16].
    for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", key.key_id[7 - i]);
    return std::string("untrusted comment: minisign public key: ") + id + "\n" +
           core::base64_encode(line) + "\n";
}

std::string minisign_public_key_base64(const MinisignSigningKey& key) {
    return core::base64_encode(minisign_public_key_file(key));
}

std::array<std::uint8_t, 64> minisign_data_signature(const MinisignSigningKey& key,
                                                     std::span<const std::uint8_t> data,
                                                     MinisignAlgorithm algorithm) {
    static_assert(crypto_sign_BYTES == 64);
    ensure_sodium();
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    if (algorithm == MinisignAlgorithm::Prehashed) {
        // The full 64 bytes matter: BLAKE2b mixes the output length into the hash, so a shorter
        // one would not be a prefix of this.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(),
                             key.secret_key.data());
    } else {
        crypto_sign_detached(signature.data(), nullptr, data.data(), data.size(),
                             key.secret_key.data());
    }
    return signature;
}

std::array<std::uint8_t, 64> minisign_global_signature(
    const MinisignSigningKey& key, std::span<const std::uint8_t, 64> data_signature,
    std::string_view trusted_comment) {
    ensure_sodium();
    // The global signature binds the trusted comment to the data's signature.
    std::vector<std::uint8_t> global_message(data_signature.begin(), data_signature.end());
    global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(),
                         key.secret_key.data());
    return global;
}

std::string minisign_sign(const MinisignSigningKey& key, std::span<const std::uint8_t> data,
                          std::string_view trusted_comment, std::string_view untrusted_comment,
                          MinisignAlgorithm algorithm) {
    const auto signature = minisign_data_signature(key, data, algorithm);
    std::vector<std::uint8_t> signature_line;
    // The tag must name the algorithm used above, because a verifier chooses by it whether to hash
    // the data first. Tag, id and signature make 74 bytes, or 100 base64 characters.
    if (algorithm == MinisignAlgorithm::Prehashed) {
        signature_line = {'E', 'D'};
    } else {
        signature_line = {'E', 'd'};
    }
    signature_line.insert(signature_line.end(), key.key_id.begin(), key.key_id.end());
    signature_line.insert(signature_line.end(), signature.begin(), signature.end());

    // Flattened before signing, so the text signed is the text written; signing the raw comment
    // would break verification whenever it held a line break.
    const std::string comment = one_line(trusted_comment);
    const auto global = minisign_global_signature(key, signature, comment);

    return "untrusted comment: " + one_line(untrusted_comment) + "\n" +
           core::base64_encode(signature_line) + "\n" + "trusted comment: " + comment + "\n" +
           core::base64_encode(global) + "\n";
}

}  // namespace tamsel::devnet
