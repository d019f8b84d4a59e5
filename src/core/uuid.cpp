/*
 * Converts UUIDs between their 16 bytes and text, and makes random ones. Parsing picks the form by
 * length alone, strips braces or prefix and drops the hyphens, so every accepted form ends in one
 * decoder of 32 digits. Writing goes the other way and puts hyphens between the plain digits.
 */
#include "core/uuid.hpp"

#include <algorithm>

#include "core/hex.hpp"
#include "platform/random.hpp"

namespace tamsel::core {

namespace {

constexpr std::string_view urn_prefix = "urn:uuid:";

// Positions of the hyphens in the 36-character form.
constexpr bool is_hyphen_position(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

std::optional<Uuid> from_digits(std::string_view digits) {
    const auto bytes = hex_decode(digits);
    // The decoded size is checked before the copy, which would otherwise run past the 16-byte
    // array.
    if (!bytes || bytes->size() != 16) return std::nullopt;
    Uuid::Bytes out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return Uuid(out);
}

std::optional<Uuid> from_hyphenated(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string digits;
    digits.reserve(32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_hyphen_position(i)) {
            if (text[i] != '-') return std::nullopt;
        } else {
            digits.push_back(text[i]);  // a stray "-" here fails as a hex digit
        }
    }
    return from_digits(digits);
}

}  // namespace

std::string Uuid::to_string() const {
    const std::string digits = simple();
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0, d = 0; i < 36; ++i)
        out.push_back(is_hyphen_position(i) ? '-' : digits[d++]);
    return out;
}

std::string Uuid::simple() const {
    return hex_encode(bytes_);
}

Uuid uuid_v4() {
    Uuid::Bytes bytes{};
    platform::random_bytes(bytes);
    // The high nibble becomes 4, so 0xAB turns into 0x4B; below, the top two bits of byte 8 become
    // 10, so 0xFF turns into 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return Uuid(bytes);
}

std::optional<Uuid> parse_uuid(std::string_view text) {
    switch (text.size()) {
        case 32:
            return from_digits(text);
        case 36:
            return from_hyphenated(text);
        // Two braces around 36 characters; the 45 below is the 9-character prefix plus 36.
        case 38:
            if (text.front() != '{' || text.back() != '}') return std::nullopt;
            return from_hyphenated(text.substr(1, 36));
        case 45:
            if (!text.starts_with(urn_prefix)) return std::nullopt;
            return from_hyphenated(text.substr(urn_prefix.size()));
        default:
            return std::nullopt;
    }
}

}  // namespace tamsel::core
