// Feeds arbitrary text to the minisign readers, as a signature file and as a public-key file, and
// its standard base64 to their base64 forms (the update feed's "signature" and the updater's
// "pubkey"). Asserts: each base64 form reads exactly as its text does; a key's id prints as 16
// upper-case hex digits; a parsed signature is refused, as a value, by a key that did not make it,
// whole and in pieces alike; and once its signatures are replaced by ones made here over the input
// (same algorithm, same trusted comment, any bytes in it) it verifies, whole and in pieces, and
// fails for other data or another trusted comment.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "devnet/minisign_signer.hpp"
#include "fuzz_support.hpp"
#include "self_update/minisign.hpp"

namespace {

using namespace tamsel::self_update;

// The key pair of the seed of 32 bytes 0x3C, with the key id 01 02 ... 08, made by the stand-in
// network's signer.
struct Key {
    tamsel::devnet::MinisignSigningKey signing;
    MinisignPublicKey public_key;

    Key() {
        std::array<std::uint8_t, 32> seed{};
        seed.fill(0x3C);
        const std::array<std::uint8_t, 8> key_id = {1, 2, 3, 4, 5, 6, 7, 8};
        signing = tamsel::devnet::minisign_key_from_seed(seed, key_id);
        public_key.key = signing.public_key;
        public_key.key_id = signing.key_id;
    }
};

const Key& key() {
    static const Key instance;
    return instance;
}

// The signature of `data` as minisign makes it: over the BLAKE2b-512 digest for "ED", over the
// data itself for "Ed"; the global signature over the signature and the trusted comment, whatever
// bytes that holds.
MinisignSignature signed_by_key(MinisignSignature signature, std::span<const std::uint8_t> data) {
    signature.key_id = key().public_key.key_id;
    const auto algorithm = signature.algorithm == MinisignAlgorithm::Prehashed
                               ? tamsel::devnet::MinisignAlgorithm::Prehashed
                               : tamsel::devnet::MinisignAlgorithm::Legacy;
    signature.signature = tamsel::devnet::minisign_data_signature(key().signing, data, algorithm);
    signature.global_signature = tamsel::devnet::minisign_global_signature(
        key().signing, signature.signature, signature.trusted_comment);
    return signature;
}

std::expected<void, MinisignError> verify_in_pieces(const MinisignPublicKey& public_key,
                                                    const MinisignSignature& signature,
                                                    std::span<const std::uint8_t> data) {
    auto verifier = MinisignVerifier::start(public_key, signature);
    if (!verifier) return std::unexpected(verifier.error());
    const std::size_t half = data.size() / 2;
    verifier->update(data.first(half));
    verifier->update(data.subspan(half));
    return verifier->finish();
}

void check_signature(const MinisignSignature& parsed, std::span<const std::uint8_t> data) {
    // The id the signature names, with another key: it gets as far as the signatures.
    MinisignPublicKey stranger = key().public_key;
    stranger.key_id = parsed.key_id;
    stranger.key[0] ^= 0x40;
    for (const MinisignPublicKey& other : {key().public_key, stranger}) {
        const auto whole = verify_minisign(other, parsed, data);
        const auto pieces = verify_in_pieces(other, parsed, data);
        FUZZ_REQUIRE(whole == pieces, "whole and piecewise verification disagree");
        // The stranger made nothing, and no input can hold the key's signature of itself.
        FUZZ_REQUIRE(!whole, "a signature verified under a key that did not make it");
    }

    const MinisignSignature resigned = signed_by_key(parsed, data);
    FUZZ_REQUIRE(verify_minisign(key().public_key, resigned, data).has_value(),
                 "a signature made by the key does not verify");
    FUZZ_REQUIRE(verify_in_pieces(key().public_key, resigned, data).has_value(),
                 "a signature made by the key does not verify in pieces");

    std::vector<std::uint8_t> other_data(data.begin(), data.end());
    other_data.push_back(0);
    FUZZ_REQUIRE(verify_minisign(key().public_key, resigned, other_data).error() ==
                     MinisignError::BadSignature,
                 "a signature verified for other data");
    MinisignSignature other_comment = resigned;
    other_comment.trusted_comment.push_back('x');
    FUZZ_REQUIRE(verify_minisign(key().public_key, other_comment, data).error() ==
                     MinisignError::BadGlobalSignature,
                 "a global signature verified for another trusted comment");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string base64 = tamsel::core::base64_encode(text);

    const auto public_key = parse_minisign_public_key(text);
    const auto public_key_base64 = parse_minisign_public_key_base64(base64);
    FUZZ_REQUIRE(public_key == public_key_base64, "a key reads differently from its base64");
    if (public_key) {
        const std::string id = key_id_hex(public_key->key_id);
        FUZZ_REQUIRE(
            id.size() == 16 && id.find_first_not_of("0123456789ABCDEF") == std::string::npos,
            "a key id is not 16 upper-case hex digits");
    }

    const auto signature = parse_minisign_signature(text);
    const auto signature_base64 = parse_minisign_signature_base64(base64);
    FUZZ_REQUIRE(signature.has_value() == signature_base64.has_value(),
                 "a signature reads differently from its base64");
    if (!signature) {
        FUZZ_REQUIRE(signature.error() == signature_base64.error(),
                     "a signature is refused differently from its base64");
        return 0;
    }
    FUZZ_REQUIRE(signature->trusted_comment == signature_base64->trusted_comment &&
                     signature->signature == signature_base64->signature &&
                     signature->global_signature == signature_base64->global_signature &&
                     signature->key_id == signature_base64->key_id &&
                     signature->algorithm == signature_base64->algorithm,
                 "a signature reads differently from its base64");
    check_signature(*signature, std::span(data, size));
    return 0;
}
