// Base64 of RFC 4648 in its two alphabets, each with one strict form:
// - standard (§4, "+" and "/"): always padded with "=" to a multiple of four characters; this is
//   the form of skin images, song uploads, script hashes and public keys;
// - URL-safe (§5, "-" and "_"): never padded; this is the form of signatures, whose decoder
//   refuses a "=".
// The decoders accept exactly what the matching encoder writes: no white space or line breaks,
// no characters of the other alphabet, only canonical padding, and zero unused bits in the last
// character. Every byte string therefore has one accepted text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::core {

enum class Base64Error {
    invalid_length,  // a length no encoder writes (standard: not a multiple of 4; URL-safe: 4n+1)
    invalid_character,  // outside the alphabet, white space and the other alphabet's "+/" or "-_"
    invalid_padding,    // "=" anywhere but the canonical tail, or in URL-safe text at all
    nonzero_unused_bits,
};

std::string_view to_string(Base64Error error);

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
std::expected<std::vector<std::uint8_t>, Base64Error> base64url_decode(std::string_view text);

}  // namespace tamsel::core
