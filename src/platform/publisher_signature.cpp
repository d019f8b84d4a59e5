/*
 * Decodes a thumbprint written as hex digits of either case, refusing separators and spaces.
 */
#include "platform/publisher_signature.hpp"

namespace tamsel::platform {

namespace {

std::optional<std::uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

}  // namespace

std::optional<CertificateThumbprint> parse_certificate_thumbprint(std::string_view text) {
    CertificateThumbprint bytes{};
    // Checked before the loop, the exact length keeps index 2 * i + 1 inside the text.
    if (text.size() != bytes.size() * 2) return std::nullopt;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto high = hex_digit(text[2 * i]);
        const auto low = hex_digit(text[2 * i + 1]);
        if (!high || !low) return std::nullopt;
        // The first digit is the high half: "3f" gives 3 << 4 | 15, which is 63.
        bytes[i] = static_cast<std::uint8_t>(*high << 4 | *low);
    }
    return bytes;
}

}  // namespace tamsel::platform
