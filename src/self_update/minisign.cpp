/*
 * Parses minisign public keys and signatures and checks data against them with Ed25519. Text is
 * split into lines, the base64 lines are decoded to fixed sizes, and their bytes are cut into
 * algorithm, key id and key or signature. Verification compares key ids first, then checks the
 * signature over the data or its hash, and last the global signature over the trusted comment, so
 * that comment is vouched for only once the whole check succeeds. Data arrives either whole
 * through verify_minisign or in pieces through a MinisignVerifier, which goes from start through
 * any number of updates to a single finish.
 */
#include "self_update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "core/base64.hpp"
#include "manifest/ed25519.hpp"

namespace tamsel::self_update {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Two algorithm letters, the 8-byte key id, then the 32-byte Ed25519 key: 42 bytes once decoded. A
// signature line has the same first 10 bytes, followed by 64 of signature.
constexpr std::size_t key_line_bytes = 2 + 8 + 32;
constexpr std::size_t signature_line_bytes = 2 + 8 + 64;
constexpr std::size_t global_line_bytes = 64;

// Splits a file's text into exactly `count` lines, each ending in LF or CRLF except that the last
// may end the text; anything else (too few or too many lines, a NUL) gives nullopt.
template <std::size_t count>
std::optional<std::array<std::string_view, count>> split_lines(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::array<std::string_view, count> lines;
    // With a count of 2, "a\nb" and "a\nb\n" both give a and b; "a\n" has no text left for the
    // second line, and "a\nb\n\n" leaves a line feed over, so both are refused. The views point
    // into the caller's text, which must outlive them.
    for (std::size_t i = 0; i < count; ++i) {
        if (text.empty()) return std::nullopt;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines[i] = line;
    }
    if (!text.empty()) return std::nullopt;
    return lines;
}

// Strict base64 of exactly `size` bytes.
template <std::size_t size>
std::optional<std::array<std::uint8_t, size>> decode_exact(std::string_view line) {
    auto bytes = core::base64_decode(line);
    // The exact size is what lets the parsers copy from fixed offsets without further bounds
    // checks.
    if (!bytes || bytes->size() != size) return std::nullopt;
    std::array<std::uint8_t, size> out;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

std::optional<std::string> decode_text(std::string_view base64_text) {
    auto bytes = core::base64_decode(base64_text);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::expected<void, MinisignError> verify_global(const MinisignPublicKey& public_key,
                                                 const MinisignSignature& signature) {
    // The global signature covers the 64 raw signature bytes followed directly by the trusted
    // comment, without its prefix or line ending. This ties the comment to this one signature, so
    // it cannot be moved to another.
    std::vector<std::uint8_t> signed_text;
    signed_text.reserve(signature.signature.size() + signature.trusted_comment.size());
    signed_text.insert(signed_text.end(), signature.signature.begin(), signature.signature.end());
    signed_text.insert(signed_text.end(), signature.trusted_comment.begin(),
                       signature.trusted_comment.end());
    if (!manifest::verify_ed25519(public_key.key, signed_text, signature.global_signature)) {
        return std::unexpected(MinisignError::BadGlobalSignature);
    }
    return {};
}

}  // namespace

std::string_view to_string(MinisignError error) {
    switch (error) {
        case MinisignError::MalformedPublicKey:
            return "update public key is malformed";
        case MinisignError::MalformedSignature:
            return "update signature is malformed";
        case MinisignError::UnsupportedAlgorithm:
            return "update signature uses an unsupported algorithm";
        case MinisignError::KeyIdMismatch:
            return "update signature was made by another key";
        case MinisignError::BadSignature:
            return "update signature does not match the package";
        case MinisignError::BadGlobalSignature:
            return "update signature's trusted comment does not match its signature";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new one is left out.
    return "update signature is invalid";
}

std::string key_id_hex(const MinisignKeyId& key_id) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(16);
    // Last byte first, as the id is a little-endian number: bytes 01 02 03 04 05 06 07 08 read
    // "0807060504030201".
    for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
        text += digits[*byte >> 4];
        text += digits[*byte & 0x0f];
    }
    return text;
}

std::expected<MinisignPublicKey, MinisignError> parse_minisign_public_key(std::string_view text) {
    const auto lines = split_lines<2>(text);
    if (!lines || !(*lines)[0].starts_with(untrusted_prefix)) {
        return std::unexpected(MinisignError::MalformedPublicKey);
    }
    const auto bytes = decode_exact<key_line_bytes>((*lines)[1]);
    if (!bytes) return std::unexpected(MinisignError::MalformedPublicKey);
    // A key is marked "Ed" whichever way its signatures are made; the prehashed form "ED" appears
    // in signatures alone.
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return std::unexpected(MinisignError::UnsupportedAlgorithm);
    }
    MinisignPublicKey key;
    // The id starts after the 2 algorithm letters and the key at 10, after the 8 id bytes.
    std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
    return key;
}

std::expected<MinisignPublicKey, MinisignError> parse_minisign_public_key_base64(
    std::string_view base64_text) {
    // The base64 here wraps the whole two-line text, so the key line inside it is decoded a second
    // time by the parser.
    const auto text = decode_text(base64_text);
    if (!text) return std::unexpected(MinisignError::MalformedPublicKey);
    return parse_minisign_public_key(*text);
}

std::expected<MinisignSignature, MinisignError> parse_minisign_signature(std::string_view text) {
    const auto lines = split_lines<4>(text);
    if (!lines || !(*lines)[0].starts_with(untrusted_prefix) ||
        !(*lines)[2].starts_with(trusted_prefix)) {
        return std::unexpected(MinisignError::MalformedSignature);
    }
    const auto bytes = decode_exact<signature_line_bytes>((*lines)[1]);
    const auto global = decode_exact<global_line_bytes>((*lines)[3]);
    if (!bytes || !global) return std::unexpected(MinisignError::MalformedSignature);

    MinisignSignature signature;
    // The case of the second letter decides what was signed: "ED" the hash of the data, "Ed" the
    // data itself.
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
        signature.algorithm = MinisignAlgorithm::Prehashed;
    } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
        signature.algorithm = MinisignAlgorithm::Legacy;
    } else {
        return std::unexpected(MinisignError::UnsupportedAlgorithm);
    }
    std::copy_n(bytes->begin() + 2, signature.key_id.size(), signature.key_id.begin());
    std::copy_n(bytes->begin() + 10, signature.signature.size(), signature.signature.begin());
    // Kept without the prefix because verify_global signs over exactly these bytes; split_lines
    // has already dropped the line ending.
    signature.trusted_comment = std::string((*lines)[2].substr(trusted_prefix.size()));
    signature.global_signature = *global;
    return signature;
}

std::expected<MinisignSignature, MinisignError> parse_minisign_signature_base64(
    std::string_view base64_text) {
    const auto text = decode_text(base64_text);
    if (!text) return std::unexpected(MinisignError::MalformedSignature);
    return parse_minisign_signature(*text);
}

std::expected<void, MinisignError> verify_minisign(const MinisignPublicKey& public_key,
                                                   const MinisignSignature& signature,
                                                   std::span<const std::uint8_t> data) {
    // Makes the same checks in the same order as start and finish, so both routes give the same
    // error for the same input.
    if (signature.algorithm == MinisignAlgorithm::Legacy) {
        // Checked in place: the streaming verifier would copy the whole package.
        if (signature.key_id != public_key.key_id) {
            return std::unexpected(MinisignError::KeyIdMismatch);
        }
        if (!manifest::verify_ed25519(public_key.key, data, signature.signature)) {
            return std::unexpected(MinisignError::BadSignature);
        }
        return verify_global(public_key, signature);
    }
    auto verifier = MinisignVerifier::start(public_key, signature);
    if (!verifier) return std::unexpected(verifier.error());
    verifier->update(data);
    return verifier->finish();
}

// Holds copies of the key and signature, so the caller's may go away between start and finish. The
// hash is initialised only for prehashed signatures; legacy ones need the whole message at once
// and collect it instead.
struct MinisignVerifier::State {
    MinisignPublicKey public_key;
    MinisignSignature signature;
    crypto_generichash_state hash{};
    std::vector<std::uint8_t> message;  // legacy signatures only
    bool spent = false;
};

MinisignVerifier::MinisignVerifier(std::unique_ptr<State> state) noexcept
    : state_(std::move(state)) {}
// Defaulted here, where State is complete, as unique_ptr needs that to delete it. A moved-from
// verifier has a null state: update ignores it and finish fails.
MinisignVerifier::MinisignVerifier(MinisignVerifier&&) noexcept = default;
MinisignVerifier& MinisignVerifier::operator=(MinisignVerifier&&) noexcept = default;
MinisignVerifier::~MinisignVerifier() = default;

std::expected<MinisignVerifier, MinisignError> MinisignVerifier::start(
    const MinisignPublicKey& public_key, const MinisignSignature& signature) {
    // Compared before any data is read, so a signature by another key is told apart from data that
    // does not match. The id proves nothing by itself; the Ed25519 check does.
    if (signature.key_id != public_key.key_id) {
        return std::unexpected(MinisignError::KeyIdMismatch);
    }
    auto state = std::make_unique<State>();
    state->public_key = public_key;
    state->signature = signature;
    if (signature.algorithm == MinisignAlgorithm::Prehashed) {
        // If the hash cannot be set up, no verifier is handed out. The output length given here
        // must equal the digest size used in finish, as it is part of what BLAKE2b hashes.
        if (!manifest::sodium_ready() ||
            crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX) != 0) {
            return std::unexpected(MinisignError::BadSignature);
        }
    }
    return MinisignVerifier(std::move(state));
}

// Pieces must come in order, but where they are cut makes no difference to the result. After
// finish they are dropped.
void MinisignVerifier::update(std::span<const std::uint8_t> piece) {
    if (!state_ || state_->spent || piece.empty()) return;
    if (state_->signature.algorithm == MinisignAlgorithm::Prehashed) {
        crypto_generichash_update(&state_->hash, piece.data(), piece.size());
    } else {
        state_->message.insert(state_->message.end(), piece.begin(), piece.end());
    }
}

std::expected<void, MinisignError> MinisignVerifier::finish() {
    if (!state_ || state_->spent) return std::unexpected(MinisignError::BadSignature);
    // Set before checking, so a second finish gives BadSignature even after a success; the hash
    // state cannot be finalised twice.
    state_->spent = true;
    bool good = false;
    if (state_->signature.algorithm == MinisignAlgorithm::Prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_final(&state_->hash, digest.data(), digest.size());
        good =
            manifest::verify_ed25519(state_->public_key.key, digest, state_->signature.signature);
    } else {
        good = manifest::verify_ed25519(state_->public_key.key, state_->message,
                                        state_->signature.signature);
        // Swapping with an empty vector frees the buffer now, where clear() would keep its
        // capacity until the verifier is destroyed.
        std::vector<std::uint8_t>().swap(state_->message);
    }
    if (!good) return std::unexpected(MinisignError::BadSignature);
    return verify_global(state_->public_key, state_->signature);
}

}  // namespace tamsel::self_update
