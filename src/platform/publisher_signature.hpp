// The system's own check of a publisher's signature on a program file: does the file carry a
// signature that the system accepts, chain of trust included, whose signing certificate is the
// pinned one (named by the SHA-256 of that certificate, its thumbprint)?
//
// Where the system offers no such check the answer says so, and the caller proves the file by
// other means.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tamsel::platform {

using CertificateThumbprint = std::array<std::uint8_t, 32>;

// The 32 bytes that hexadecimal `text` spells (an even number of digits of either case, nothing
// else); nullopt for any other text.
std::optional<CertificateThumbprint> parse_certificate_thumbprint(std::string_view text);

// Why a file is not proven to carry the pinned publisher's signature.
struct SignatureRefusal {
    enum class Kind : std::uint8_t {
        // This system has no check of publisher signatures.
        Unavailable,
        // The thumbprint text does not spell 32 bytes.
        InvalidThumbprint,
        // The system does not accept the file's signature: there is none, it does not match the
        // content, its chain of trust does not hold or a certificate of it is revoked.
        Untrusted,
        // The signature was accepted but its signer, or the signer's certificate, could not be
        // read back.
        UnreadableSigner,
        // The signature was accepted and made with another certificate than the pinned one.
        OtherSigner,
    };
    Kind kind = Kind::Untrusted;
    // The system's own result code, when it gave one; for diagnostics.
    std::optional<std::int64_t> system_code;

    friend bool operator==(const SignatureRefusal&, const SignatureRefusal&) = default;
};

// Whether `file` carries a signature that the system accepts, with its revocation checked on the
// whole chain but the root from what the system already has (nothing is fetched), and whose first
// signer's own certificate (not an intermediate or the root) has the SHA-256 thumbprint spelt by
// `thumbprint`. Blocks while the system reads the file; never shows anything to the user.
std::expected<void, SignatureRefusal> verify_publisher_signature(const std::filesystem::path& file,
                                                                 std::string_view thumbprint);

}  // namespace tamsel::platform
