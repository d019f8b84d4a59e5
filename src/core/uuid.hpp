// UUIDs held as their 16 bytes (RFC 9562 byte order: the text's digits left to right).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::core {

class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    constexpr Uuid() = default;  // the nil UUID
    constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    constexpr const Bytes& bytes() const { return bytes_; }
    // The version nibble (4 for random UUIDs); any version is a valid Uuid.
    constexpr unsigned version() const { return bytes_[6] >> 4; }

    // 36 lower-case characters, 8-4-4-4-12 with hyphens: the form the launcher writes.
    std::string to_string() const;
    // 32 lower-case hexadecimal digits, no hyphens (for file names).
    std::string simple() const;

    friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

// A random UUID: 122 bits from the system's random source, version 4, variant 10xx.
Uuid uuid_v4();

// Reads exactly one of these forms, hexadecimal digits in either case:
//   32 digits; 36 characters 8-4-4-4-12 with hyphens; that form in curly braces (38);
//   "urn:uuid:" followed by that form (45).
// Any version and variant; anything else (blanks, other groupings, a mixed form) gives nullopt.
std::optional<Uuid> parse_uuid(std::string_view text);

}  // namespace tamsel::core
