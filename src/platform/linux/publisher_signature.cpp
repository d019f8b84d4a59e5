#include "platform/publisher_signature.hpp"

namespace tamsel::platform {

// Linux keeps no signatures on program files: a Java runtime there is proven byte for byte
// against the publisher's pinned copies instead.
std::expected<void, SignatureRefusal> verify_publisher_signature(const std::filesystem::path&,
                                                                 std::string_view thumbprint) {
    if (!parse_certificate_thumbprint(thumbprint)) {
        return std::unexpected(SignatureRefusal{SignatureRefusal::Kind::InvalidThumbprint, {}});
    }
    return std::unexpected(SignatureRefusal{SignatureRefusal::Kind::Unavailable, {}});
}

}  // namespace tamsel::platform
