// Signs bytes the way minisign does, from a fixed Ed25519 seed, so tests can make update packages,
// feeds and keys without the minisign tool or any secret on disk.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tamsel::testing {

class MinisignSigner {
public:
    enum class Algorithm : std::uint8_t {
        Prehashed,  // "ED": the BLAKE2b-512 hash of the data is signed (minisign's default)
        Legacy,     // "Ed": the data itself is signed
    };

    // `seed` must be exactly 32 bytes and `key_id` exactly 8; anything else throws.
    MinisignSigner(std::string_view seed, std::string_view key_id);

    // The public-key file: the untrusted comment naming the key id, then the key line.
    std::string public_key_file() const;
    // Its standard base64, the form of the updater's "pubkey" setting.
    std::string public_key_base64() const;

    // A whole signature file (four lines, each ending in LF) over `data`.
    std::string sign(std::span<const std::uint8_t> data, Algorithm algorithm = Algorithm::Prehashed,
                     std::string_view trusted_comment = "timestamp:0\tfile:package") const;
    std::string sign(std::string_view data, Algorithm algorithm = Algorithm::Prehashed,
                     std::string_view trusted_comment = "timestamp:0\tfile:package") const;
    // Its standard base64, the form of the update feed's "signature".
    std::string sign_base64(std::string_view data,
                            Algorithm algorithm = Algorithm::Prehashed) const;

private:
    std::array<std::uint8_t, 8> key_id_{};
    std::array<std::uint8_t, 32> public_key_{};
    std::array<std::uint8_t, 64> secret_key_{};
};

}  // namespace tamsel::testing
