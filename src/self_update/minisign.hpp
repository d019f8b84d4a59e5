// Minisign public keys and signatures, and their verification with Ed25519.
//
// A public-key file is two lines: "untrusted comment: ..." and the base64 of "Ed", the 8-byte key
// id and the 32-byte Ed25519 key. A signature file is four lines: "untrusted comment: ...", the
// base64 of the 2-byte algorithm, the key id and the 64-byte signature, "trusted comment: <text>",
// and the base64 of the global signature, an Ed25519 signature of signature || text under the
// same key, which binds the trusted comment to the file's signature.
//
// Algorithms: "ED" signs the BLAKE2b-512 hash of the data (what minisign writes by default) and
// "Ed" the data itself (the legacy form). Both are accepted.
//
// Lines end in LF or CRLF; the last line may lack its ending. Comment lines must carry their
// prefixes, every base64 line is strict standard base64 of exactly the right length, and a NUL
// byte anywhere is refused, so one text never reads two ways.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::self_update {

enum class MinisignError : std::uint8_t {
    MalformedPublicKey,
    MalformedSignature,
    // The signature's algorithm is neither "ED" nor "Ed", or the key's is not "Ed".
    UnsupportedAlgorithm,
    // The signature was made by another key than the one it is checked against.
    KeyIdMismatch,
    // The data does not match its signature.
    BadSignature,
    // The trusted comment does not match its global signature.
    BadGlobalSignature,
};

// One line for logs and failure texts ("signature was made by another key").
std::string_view to_string(MinisignError error);

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 32> key{};

    friend bool operator==(const MinisignPublicKey&, const MinisignPublicKey&) = default;
};

enum class MinisignAlgorithm : std::uint8_t {
    Prehashed,  // "ED"
    Legacy,     // "Ed"
};

struct MinisignSignature {
    MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed;
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    // The text after "trusted comment: ", without the line ending.
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: the id's bytes read as a little-endian number, in upper-case
// hexadecimal with 16 digits.
std::string key_id_hex(const MinisignKeyId& key_id);

// A public-key file's text.
std::expected<MinisignPublicKey, MinisignError> parse_minisign_public_key(std::string_view text);
// The standard base64 of a public-key file's text, the form the updater's "pubkey" setting holds.
std::expected<MinisignPublicKey, MinisignError> parse_minisign_public_key_base64(
    std::string_view base64_text);

// A signature file's text. An algorithm other than "ED" and "Ed" is UnsupportedAlgorithm.
std::expected<MinisignSignature, MinisignError> parse_minisign_signature(std::string_view text);
// The standard base64 of a signature file's text, the form the update feed's "signature" holds.
std::expected<MinisignSignature, MinisignError> parse_minisign_signature_base64(
    std::string_view base64_text);

// Checks, in this order: the key id, the data's signature, then the global signature. Success
// means the data is exactly what the key's holder signed and the trusted comment is theirs too.
std::expected<void, MinisignError> verify_minisign(const MinisignPublicKey& public_key,
                                                   const MinisignSignature& signature,
                                                   std::span<const std::uint8_t> data);

// Verification of data that arrives in pieces (a download): the key id is checked at start, so
// another key's signature is refused before any data is fetched. A prehashed signature keeps only
// the running hash; a legacy one must keep every byte, since Ed25519 signs the whole message.
class MinisignVerifier {
public:
    static std::expected<MinisignVerifier, MinisignError> start(const MinisignPublicKey& public_key,
                                                                const MinisignSignature& signature);

    MinisignVerifier(MinisignVerifier&&) noexcept;
    MinisignVerifier& operator=(MinisignVerifier&&) noexcept;
    MinisignVerifier(const MinisignVerifier&) = delete;
    MinisignVerifier& operator=(const MinisignVerifier&) = delete;
    ~MinisignVerifier();

    void update(std::span<const std::uint8_t> piece);
    // The verdict over every piece given so far; the verifier is spent afterwards (a later call
    // fails with BadSignature).
    std::expected<void, MinisignError> finish();

private:
    struct State;
    explicit MinisignVerifier(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

}  // namespace tamsel::self_update
