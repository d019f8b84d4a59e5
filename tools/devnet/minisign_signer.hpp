// Minisign signatures made by the stand-in network and the suites (the launcher only verifies
// them): key files, "ED" signatures (Ed25519 over the BLAKE2b-512 hash of the data, minisign's
// default) and legacy "Ed" ones (over the data itself), in the text forms minisign itself writes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tamsel::devnet {

enum class MinisignAlgorithm : std::uint8_t {
    Prehashed,  // "ED": the BLAKE2b-512 hash of the data is signed
    Legacy,     // "Ed": the data itself is signed
};

struct MinisignSigningKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> secret_key{};  // libsodium's form: seed || public key
};

// The key pair of an Ed25519 seed.
MinisignSigningKey minisign_key_from_seed(std::span<const std::uint8_t, 32> seed,
                                          std::span<const std::uint8_t, 8> key_id);
// The same from text: `seed` must be exactly 32 bytes and `key_id` exactly 8; anything else throws
// std::invalid_argument.
MinisignSigningKey minisign_key_from_seed(std::string_view seed, std::string_view key_id);

// The stand-in network's launcher-update key: seed "tamsel devnet launcher update k1", key id
// "devnetk1". Its public half is the devnet build's update key; it must never sign a real release.
const MinisignSigningKey& devnet_update_key();

// The public-key file: "untrusted comment: minisign public key: <id in hex>" and the key line,
// each ending in LF.
std::string minisign_public_key_file(const MinisignSigningKey& key);
// Its standard base64, the form of the updater's "pubkey" setting.
std::string minisign_public_key_base64(const MinisignSigningKey& key);

// The signature line's Ed25519 signature of `data`: over its BLAKE2b-512 hash for "ED", over the
// data itself for "Ed".
std::array<std::uint8_t, 64> minisign_data_signature(const MinisignSigningKey& key,
                                                     std::span<const std::uint8_t> data,
                                                     MinisignAlgorithm algorithm);
// The global signature: over the data's signature followed by the trusted comment, byte for byte
// as given (minisign_sign passes the comment it writes, made one line).
std::array<std::uint8_t, 64> minisign_global_signature(
    const MinisignSigningKey& key, std::span<const std::uint8_t, 64> data_signature,
    std::string_view trusted_comment);

// A signature file for `data` (four lines, each ending in LF). The comments must be one line each.
std::string minisign_sign(const MinisignSigningKey& key, std::span<const std::uint8_t> data,
                          std::string_view trusted_comment,
                          std::string_view untrusted_comment = "signature from tamsel devnet key",
                          MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed);

}  // namespace tamsel::devnet
